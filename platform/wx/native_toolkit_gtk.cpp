#include "platform/wx/native_toolkit.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include <wx/gdicmn.h>
#include <wx/gtk/print.h>
#include <wx/init.h>
#include <wx/print.h>
#include <wx/filename.h>
#include <wx/fontenum.h>
#include <wx/window.h>

#include "platform/wx/gtk_glue.h"

namespace quenta {

namespace {

// GTK's default theme pads entries and buttons to well over the heights the
// dialog layouts give them; this brings them down to what the layout expects.
const char kCompactCss[] =
    "* { min-height: 0; }\n"
    "entry { padding-top: 0; padding-bottom: 0; }\n"
    "button { min-width: 0; padding: 0 4px; }\n"
    "combobox button { padding-top: 0; padding-bottom: 0; }\n"
    // A scroll bar's slider keeps its size: without it there is nothing to
    // see in the bar.
    "scrollbar slider { min-width: 8px; min-height: 8px; }\n";

void* CompactProvider() {
  static void* provider = [] {
    void* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, kCompactCss, -1, nullptr);
    return p;
  }();
  return provider;
}

void ApplyCompact(GtkWidget* root) {
  gtk::ForEachWidget(root, [](GtkWidget* widget) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), CompactProvider(),
                                   gtk::kStyleProviderPriorityApplication);
  });
}

// Scroll bars that stay on screen: GTK's overlay bars appear only while the
// pointer moves over the view, so nothing would tell the user that there is
// more to see.
void KeepScrollBarsOnNative(GtkWidget* root) {
  gtk::ForEachWidget(root, [](GtkWidget* widget) {
    if (gtk::IsScrolledWindow(widget)) gtk_scrolled_window_set_overlay_scrolling(widget, 0);
  });
}

// GTK and GLib cannot be unloaded once loaded: they register types and keep
// process-wide state that points into their own code. When the browser
// unloads the module, the wx libraries (and with them GTK) stay.
void PinLibraryOf(const void* symbol) {
  Dl_info info;
  if (dladdr(symbol, &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

struct ToolkitPin {
  ToolkitPin() {
    PinLibraryOf(reinterpret_cast<const void*>(&wxGetDisplaySize));
    PinLibraryOf(reinterpret_cast<const void*>(static_cast<bool (*)(int&, wxChar**)>(&wxEntryStart)));
  }
} g_pin;

// The print dialog is GTK's own, and wx hands it none of the choices it
// disables (page numbers, selection): it always offers a page range and the
// current page. The dialog's own names for the range choices besides "all
// pages":
void HideOtherRanges(GtkWidget* dialog) {
  static const char* const kOthers[] = {"page_range_radio", "page_range_entry",
                                        "current_page_radio", "selection_radio"};
  gtk::ForEachWidget(dialog, [](GtkWidget* widget) {
    if (const char* name = gtk_buildable_get_name(widget)) {
      for (const char* other : kOthers)
        if (std::strcmp(name, other) == 0) gtk_widget_hide(widget);
    }
  });
}

int Shown(void*, unsigned int count, const void* values, void*) {
  void* widget = count > 0 ? g_value_get_object(values) : nullptr;
  if (gtk::IsA(widget, gtk_print_unix_dialog_get_type()))
    HideOtherRanges(static_cast<GtkWidget*>(widget));
  return 1;  // stays installed for the next dialog
}

}  // namespace

void MakeCompact(wxWindow* control) { ApplyCompact(control ? control->GetHandle() : nullptr); }

void SetEntryMask(wxWindow* w, bool masked) {
  GtkWidget* h = w ? w->GetHandle() : nullptr;
  if (!gtk::IsEntry(h)) return;
  gtk_entry_set_invisible_char(h, '*');
  gtk_entry_set_visibility(h, masked ? 0 : 1);
}

void WrapLabel(wxWindow* label) {
  GtkWidget* h = label ? label->GetHandle() : nullptr;
  if (!gtk::IsLabel(h)) return;
  gtk_label_set_line_wrap(h, 1);
  gtk_label_set_line_wrap_mode(h, gtk::kPangoWrapWordChar);
  gtk_label_set_xalign(h, 0.0f);
  gtk_label_set_yalign(h, 0.0f);
}

void KeepScrollBarsOnScreen(wxWindow* textBox) {
  KeepScrollBarsOnNative(textBox ? textBox->GetHandle() : nullptr);
}

void SetScrollBars(wxWindow* textBox, bool horizontal, bool vertical, bool allBytes) {
  GtkWidget* h = textBox ? textBox->GetHandle() : nullptr;
  const int unneeded = allBytes ? gtk::kPolicyAutomatic : gtk::kPolicyNever;
  if (gtk::IsScrolledWindow(h))
    gtk_scrolled_window_set_policy(h, horizontal ? gtk::kPolicyAlways : unneeded,
                                   vertical ? gtk::kPolicyAlways : unneeded);
}

namespace {

// The widget a screen reader takes for a control: a combo box itself
// (GTK reports the focus of its button as its own), else the control's own
// widget or the first inside it that takes the focus (a list's tree view
// inside its scrolled window).
GtkWidget* FocusWidget(GtkWidget* root) {
  if (gtk::IsA(root, gtk_combo_box_get_type())) return root;
  GtkWidget* found = nullptr;
  gtk::ForEachWidget(root, [&found](GtkWidget* widget) {
    if (!found && gtk_widget_get_can_focus(widget) && !gtk::IsScrolledWindow(widget)) found = widget;
  });
  return found ? found : root;
}

}  // namespace

void AnnounceAsDialog(wxWindow* dialog, bool alert) {
  // wx builds its dialogs on a plain top-level window, which GTK announces
  // as a frame.
  if (GtkWidget* h = dialog ? dialog->GetHandle() : nullptr)
    atk_object_set_role(gtk_widget_get_accessible(h), alert ? gtk::kAtkRoleAlert : gtk::kAtkRoleDialog);
}

void AnnounceAsSeparator(wxWindow* line) {
  GtkWidget* h = line ? line->GetHandle() : nullptr;
  if (!h) return;
  atk_object_set_role(gtk_widget_get_accessible(h), gtk::kAtkRoleSeparator);
  gtk::ForEachWidget(h, [](GtkWidget* widget) { gtk_widget_set_can_focus(widget, 0); });
}

void SetAccessibleName(wxWindow* control, const wxString& name) {
  GtkWidget* h = control ? control->GetHandle() : nullptr;
  if (!h) return;
  GtkWidget* focus = FocusWidget(h);
  atk_object_set_name(gtk_widget_get_accessible(focus), name.utf8_str());
  if (h != focus) atk_object_set_name(gtk_widget_get_accessible(h), name.utf8_str());
}

void RelateLabel(wxWindow* label, wxWindow* control) {
  GtkWidget* l = label ? label->GetHandle() : nullptr;
  GtkWidget* c = control ? control->GetHandle() : nullptr;
  if (l && !c && gtk::IsLabel(l)) {
    // wx hands a text's access key to the control created after it, which
    // makes the text that control's label.
    gtk_label_set_mnemonic_widget(l, nullptr);
    return;
  }
  if (!l || !c) return;
  GtkWidget* target = FocusWidget(c);
  void* accessible = gtk_widget_get_accessible(target);
  if (gtk::IsLabel(l)) {
    // GTK relates a label and its mnemonic widget for screen readers itself
    // (labelled-by and label-for), for most widgets.
    gtk_label_set_mnemonic_widget(l, target);
    void* relations = atk_object_ref_relation_set(accessible);
    const bool related = relations && atk_relation_set_contains(relations, gtk::kAtkRelationLabelledBy);
    if (relations) g_object_unref(relations);
    if (related) return;
  }
  // A group box may name several controls: the relations are set apart
  // from any mnemonic, from its caption.
  GtkWidget* caption = gtk::IsA(l, gtk_frame_get_type()) ? static_cast<GtkWidget*>(gtk_frame_get_label_widget(l)) : nullptr;
  void* labelAccessible = gtk_widget_get_accessible(caption ? caption : l);
  atk_object_add_relationship(accessible, gtk::kAtkRelationLabelledBy, labelAccessible);
  atk_object_add_relationship(labelAccessible, gtk::kAtkRelationLabelFor, accessible);
}

bool FaceAvailable(const wxString& face) { return wxFontEnumerator::IsValidFacename(face); }

wxFontEncoding TextFontEncoding() { return wxFONTENCODING_DEFAULT; }

bool CanShowWindows() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

void PrepareToolkitStart() {}

CPrintAllPagesOnly::CPrintAllPagesOnly() : signal_(g_signal_lookup("show", gtk_widget_get_type())) {
  if (signal_) hook_ = g_signal_add_emission_hook(signal_, 0, &Shown, nullptr, nullptr);
}

CPrintAllPagesOnly::~CPrintAllPagesOnly() {
  if (hook_) g_signal_remove_emission_hook(signal_, hook_);
}

void PrintToFile(wxPrintData& print, const std::string& path) {
  print.SetPrinterName(wxT("Print to File"));
  print.ConvertToNative();
  if (auto* native = dynamic_cast<wxGtkPrintNativeData*>(print.GetNativeData())) {
    const wxString uri = wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(path)));
    gtk_print_settings_set(native->GetPrintConfig(), "output-uri", uri.utf8_str());
    gtk_print_settings_set(native->GetPrintConfig(), "output-file-format", "pdf");
  }
}

}  // namespace quenta
