// The report list on GTK: wxWidgets' data view, which is GTK's own tree
// view. Its rows, cells and column headings reach the accessibility bus, so
// a screen reader reads each row with its whole text, also where the
// screen cuts a cell short with "…".
#include "platform/wx/report_list.h"

#include <algorithm>
#include <memory>

#include <wx/dataview.h>

#include "platform/wx/gtk_glue.h"
#include "platform/wx/wx_text.h"

namespace quenta {

namespace {

// The rows: held by the model, or asked for as they are drawn.
class RowsModel : public wxDataViewVirtualListModel {
 public:
  RowsModel(ReportList::RowText rowText, bool virtualRows, bool allBytes)
      : wxDataViewVirtualListModel(0),
        rowText_(std::move(rowText)),
        virtualRows_(virtualRows),
        allBytes_(allBytes) {}

  void GetValueByRow(wxVariant& value, unsigned int row, unsigned int column) const override {
    value = Text(static_cast<int>(row), static_cast<int>(column));
  }
  bool SetValueByRow(const wxVariant&, unsigned int, unsigned int) override { return false; }

  wxString Text(int row, int column) const {
    if (virtualRows_) {
      if (!rowText_) return wxString();
      const std::string text = rowText_(row, column);
      return allBytes_ ? ToWxShowingAllBytes(text, false) : ToWx(text);
    }
    if (row < 0 || row >= static_cast<int>(rows_.size())) return wxString();
    const auto& cells = rows_[static_cast<size_t>(row)];
    return column >= 0 && column < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(column)]
                                                                    : wxString();
  }

  // Held rows.
  int Insert(int row, const wxString& text) {
    const int count = static_cast<int>(rows_.size());
    if (row < 0 || row > count) row = count;
    rows_.insert(rows_.begin() + row, std::vector<wxString>{text});
    RowInserted(static_cast<unsigned int>(row));
    return row;
  }
  void Set(int row, int column, const wxString& text) {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return;
    auto& cells = rows_[static_cast<size_t>(row)];
    if (static_cast<int>(cells.size()) <= column) cells.resize(static_cast<size_t>(column) + 1);
    cells[static_cast<size_t>(column)] = text;
    RowValueChanged(static_cast<unsigned int>(row), static_cast<unsigned int>(column));
  }
  void Clear() {
    rows_.clear();
    Reset(0);
  }

 private:
  ReportList::RowText rowText_;
  bool virtualRows_;
  bool allBytes_;
  std::vector<std::vector<wxString>> rows_;
};

// GTK asks for a tip when the pointer rests on the tree view; the row's tip
// is its whole text when a cell is cut short.
int QueryTooltip(GtkWidget* view, int x, int y, int keyboardMode, void* tooltip, void* data) {
  int row = -1;
  void* path = nullptr;
  if (!gtk_tree_view_get_tooltip_context(view, &x, &y, keyboardMode, nullptr, &path, nullptr))
    return 0;
  if (const int* indices = path ? gtk_tree_path_get_indices(path) : nullptr) row = indices[0];
  const wxString tip = static_cast<ReportList*>(data)->RowTip(row);
  const bool show = !tip.empty();
  if (show) {
    gtk_tooltip_set_text(tooltip, tip.utf8_str());
    gtk_tree_view_set_tooltip_row(view, tooltip, path);
  }
  if (path) gtk_tree_path_free(path);
  return show ? 1 : 0;
}

// The headings sort nothing, so they are no stops for the keyboard (GTK
// would take Shift+Tab from the rows to the first heading). wx and GTK make
// a heading's button take the focus again whenever they set its column up
// (clickable, for wx's header events); a watch on each button, set when its
// column is added, makes it plain again each time.
void OnHeadingFocusable(void* button, void*, void*) {
  if (gtk_widget_get_can_focus(button)) gtk_widget_set_can_focus(button, 0);
}

void KeepHeadingsOutOfTabOrder(GtkWidget* tree) {
  static const char kWatched[] = "quenta-plain-heading";
  for (int i = 0; void* column = gtk_tree_view_get_column(tree, i); ++i) {
    void* button = gtk_tree_view_column_get_button(column);
    if (!button) continue;
    gtk_widget_set_can_focus(button, 0);
    if (!g_object_get_data(button, kWatched)) {
      g_object_set_data(button, kWatched, button);
      g_signal_connect_data(button, "notify::can-focus", reinterpret_cast<void*>(&OnHeadingFocusable),
                            nullptr, nullptr, 0);
    }
  }
}

class DataViewList : public ReportList {
 public:
  DataViewList(wxWindow* parent, const wxPoint& pos, const wxSize& size, const Options& options,
               RowText rowText)
      : view_(new wxDataViewCtrl(parent, wxID_ANY, pos, size,
                                 (options.multiSelect ? wxDV_MULTIPLE : wxDV_SINGLE) |
                                     wxBORDER_SUNKEN)),
        model_(new RowsModel(std::move(rowText), options.virtualRows, options.allBytes)) {
    view_->AssociateModel(model_);
    model_->DecRef();  // the view holds it
    view_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) {
      if (onSelectionChanged) onSelectionChanged();
    });
    view_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) {
      if (onActivated) onActivated();
    });
    if (options.allBytes) {
      GtkWidget* tree = view_->GtkGetTreeView();
      gtk_widget_set_has_tooltip(tree, 1);
      g_signal_connect_data(tree, "query-tooltip", reinterpret_cast<void*>(&QueryTooltip), this,
                            nullptr, 0);
    }
  }

  wxWindow* Window() override { return view_; }

  void AddColumn(const wxString& heading, int width) override {
    auto* renderer = new wxDataViewTextRenderer(wxT("string"), wxDATAVIEW_CELL_INERT);
    // A cell cut short ends in "…", as the system's lists do.
    renderer->EnableEllipsize(wxELLIPSIZE_END);
    const unsigned int index = view_->GetColumnCount();
    view_->AppendColumn(new wxDataViewColumn(heading, renderer, index, std::max(1, width),
                                             wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE));
    widths_.push_back(std::max(1, width));
    KeepHeadingsOutOfTabOrder(view_->GtkGetTreeView());
  }
  int ColumnCount() const override { return static_cast<int>(view_->GetColumnCount()); }
  void SetColumnWidth(int column, int width) override {
    if (wxDataViewColumn* c = Column(column)) {
      c->SetWidth(std::max(1, width));
      widths_[static_cast<size_t>(column)] = std::max(1, width);
    }
  }
  // The width on screen; before the list is first laid out, the one asked.
  int ColumnWidth(int column) const override {
    const wxDataViewColumn* c = Column(column);
    if (!c) return 0;
    const int shown = c->GetWidth();
    return shown > 0 ? shown : widths_[static_cast<size_t>(column)];
  }

  int RowCount() const override { return static_cast<int>(model_->GetCount()); }
  void DeleteAllRows() override { model_->Clear(); }
  int InsertRow(int row, const wxString& text) override { return model_->Insert(row, text); }
  void SetCell(int row, int column, const wxString& text) override {
    if (column < ColumnCount()) model_->Set(row, column, text);
  }
  void SetRowCount(int rows) override { model_->Reset(static_cast<unsigned int>(std::max(0, rows))); }
  wxString Cell(int row, int column) const override {
    if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return wxString();
    return model_->Text(row, column);
  }

  void Select(int row, bool selected) override {
    if (row < 0 || row >= RowCount()) return;
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned int>(row));
    if (selected) {
      view_->Select(item);
      view_->SetCurrentItem(item);
    } else {
      view_->Unselect(item);
    }
  }
  std::vector<int> SelectedRows() const override {
    wxDataViewItemArray items;
    view_->GetSelections(items);
    std::vector<int> rows;
    for (const wxDataViewItem& item : items) rows.push_back(static_cast<int>(model_->GetRow(item)));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void EnsureVisible(int row) override {
    if (row >= 0 && row < RowCount()) view_->EnsureVisible(model_->GetItem(static_cast<unsigned int>(row)));
  }
  wxRect RowRect(int row) const override {
    if (row < 0 || row >= RowCount()) return wxRect();
    return view_->GetItemRect(model_->GetItem(static_cast<unsigned int>(row)));
  }

 protected:
  // The tree view pads a cell's text on both sides and keeps a gap between
  // columns.
  int TextWidth(const wxString& text) const override { return view_->GetTextExtent(text).x + 16; }

 private:
  wxDataViewColumn* Column(int column) const {
    return column >= 0 && column < ColumnCount() ? view_->GetColumn(static_cast<unsigned int>(column))
                                                 : nullptr;
  }

  wxDataViewCtrl* view_;
  RowsModel* model_;
  std::vector<int> widths_;
};

}  // namespace

ReportList* ReportList::Create(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                               const Options& options, RowText rowText) {
  return new DataViewList(parent, pos, size, options, std::move(rowText));
}

}  // namespace quenta
