// The few GTK 3 calls the adapter makes beyond wxWidgets: the "*" mask of
// secret entries, word-wrapping labels, compact widget styling, the scroll
// bars of text boxes, print-to-file settings and the choices the print
// dialog offers. Declared here against the
// GTK 3 ABI so the build needs only the wx development files; the library
// itself is the one wxWidgets runs on.
#pragma once

#include <functional>

#include <wx/defs.h>

typedef struct _GtkPrintSettings GtkPrintSettings;

extern "C" {

typedef unsigned long QuentaGType;
typedef void (*QuentaGtkCallback)(GtkWidget* widget, void* data);

QuentaGType gtk_entry_get_type(void);
QuentaGType gtk_label_get_type(void);
QuentaGType gtk_container_get_type(void);
QuentaGType gtk_scrolled_window_get_type(void);
int g_type_check_instance_is_a(void* instance, QuentaGType type);

void gtk_entry_set_invisible_char(void* entry, unsigned int ch);
void gtk_entry_set_visibility(void* entry, int visible);

void gtk_label_set_line_wrap(void* label, int wrap);
void gtk_label_set_line_wrap_mode(void* label, int mode);
void gtk_label_set_xalign(void* label, float xalign);
void gtk_label_set_yalign(void* label, float yalign);

void* gtk_css_provider_new(void);
int gtk_css_provider_load_from_data(void* provider, const char* data, long length, void** error);
void* gtk_widget_get_style_context(GtkWidget* widget);
void gtk_style_context_add_provider(void* context, void* provider, unsigned int priority);
void gtk_container_forall(void* container, QuentaGtkCallback callback, void* data);

void gtk_scrolled_window_set_policy(void* window, int horizontal, int vertical);
void gtk_scrolled_window_set_overlay_scrolling(void* window, int overlay);
int gtk_scrolled_window_get_overlay_scrolling(void* window);
void* gtk_scrolled_window_get_vscrollbar(void* window);
void* gtk_scrolled_window_get_hscrollbar(void* window);
int gtk_widget_get_mapped(void* widget);

void gtk_print_settings_set(GtkPrintSettings* settings, const char* key, const char* value);

QuentaGType gtk_widget_get_type(void);
QuentaGType gtk_print_unix_dialog_get_type(void);
void gtk_widget_hide(GtkWidget* widget);
// Widgets built from GTK's own dialog descriptions carry their names there.
const char* gtk_buildable_get_name(void* buildable);

// A hook on every emission of a signal; param_values[0] holds the instance.
typedef int (*QuentaGSignalEmissionHook)(void* hint, unsigned int n_param_values,
                                         const void* param_values, void* data);
unsigned int g_signal_lookup(const char* name, QuentaGType type);
unsigned long g_signal_add_emission_hook(unsigned int signal_id, unsigned int detail,
                                         QuentaGSignalEmissionHook hook, void* data,
                                         void (*destroy)(void*));
void g_signal_remove_emission_hook(unsigned int signal_id, unsigned long hook_id);
void* g_value_get_object(const void* value);

// Tips of tree view rows.
void gtk_widget_set_has_tooltip(void* widget, int has);
unsigned long g_signal_connect_data(void* instance, const char* signal, void* handler, void* data,
                                    void (*destroy)(void*, void*), int flags);
int gtk_tree_view_get_tooltip_context(void* view, int* x, int* y, int keyboardTip, void** model,
                                      void** path, void* iter);
int* gtk_tree_path_get_indices(void* path);
void gtk_tree_path_free(void* path);
void gtk_tooltip_set_text(void* tooltip, const char* text);
void gtk_tree_view_set_tooltip_row(void* view, void* tooltip, void* path);
void* g_object_get_data(void* object, const char* key);
void g_object_set_data(void* object, const char* key, void* data);
void* gtk_tree_view_get_column(void* view, int n);
QuentaGType gtk_tree_view_get_type(void);
void* gtk_tree_view_column_get_button(void* column);

// What screen readers are told: names, roles, which label names which
// control, and the widget a label's access key moves the focus to.
void* gtk_widget_get_accessible(void* widget);
void atk_object_set_name(void* accessible, const char* name);
void atk_object_set_role(void* accessible, int role);
int atk_object_add_relationship(void* accessible, int relationship, void* target);
void* atk_object_ref_relation_set(void* accessible);
int atk_relation_set_contains(void* set, int relationship);
void g_object_unref(void* object);
void gtk_label_set_mnemonic_widget(void* label, void* widget);
int gtk_widget_get_can_focus(void* widget);
void gtk_widget_set_can_focus(void* widget, int canFocus);
void* gtk_frame_get_label_widget(void* frame);
QuentaGType gtk_frame_get_type(void);
QuentaGType gtk_combo_box_get_type(void);

}  // extern "C"

namespace quenta::gtk {

constexpr int kPangoWrapWordChar = 2;
constexpr unsigned int kStyleProviderPriorityApplication = 600;
constexpr int kPolicyAlways = 0;
constexpr int kPolicyAutomatic = 1;
constexpr int kPolicyNever = 2;
constexpr int kAtkRoleAlert = 2;
constexpr int kAtkRoleDialog = 16;
constexpr int kAtkRoleSeparator = 49;
constexpr int kAtkRelationLabelFor = 3;
constexpr int kAtkRelationLabelledBy = 4;

inline bool IsA(const void* widget, QuentaGType type) {
  return widget && g_type_check_instance_is_a(const_cast<void*>(widget), type) != 0;
}
inline bool IsEntry(const void* w) { return IsA(w, gtk_entry_get_type()); }
inline bool IsLabel(const void* w) { return IsA(w, gtk_label_get_type()); }
inline bool IsContainer(const void* w) { return IsA(w, gtk_container_get_type()); }
inline bool IsScrolledWindow(const void* w) { return IsA(w, gtk_scrolled_window_get_type()); }

// Calls visit for root and for every widget inside it, internal children
// (a scrolled window's bars, a combo box's button) included.
inline void ForEachWidget(GtkWidget* root, const std::function<void(GtkWidget*)>& visit) {
  if (!root) return;
  visit(root);
  if (!IsContainer(root)) return;
  gtk_container_forall(
      root,
      [](GtkWidget* child, void* data) {
        ForEachWidget(child, *static_cast<const std::function<void(GtkWidget*)>*>(data));
      },
      const_cast<std::function<void(GtkWidget*)>*>(&visit));
}

}  // namespace quenta::gtk
