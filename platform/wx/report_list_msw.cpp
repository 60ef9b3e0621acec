// The report list on Windows: the system's list view (wxListCtrl), which
// Windows' accessibility reads itself.
#include "platform/wx/report_list.h"

#include <algorithm>

#include <wx/listctrl.h>

#include "platform/wx/wx_text.h"

namespace quenta {

namespace {

// A list control whose rows can come from the row callback instead of being stored; wxListCtrl
// asks OnGetItemText for a cell only when the control was made with wxLC_VIRTUAL.
class ListView : public wxListCtrl {
 public:
  ListView(wxWindow* parent, long style, const wxPoint& pos, const wxSize& size,
           ReportList::RowText rowText, bool allBytes)
      : wxListCtrl(parent, wxID_ANY, pos, size, style), rowText_(std::move(rowText)), allBytes_(allBytes) {}
  // wxListCtrl calls this for each cell it draws in a virtual list. Without a callback every cell
  // reads empty. With allBytes the text goes through ToWxShowingAllBytes, otherwise through ToWx.
  wxString OnGetItemText(long item, long column) const override {
    if (!rowText_) return wxString();
    const std::string text = rowText_(static_cast<int>(item), static_cast<int>(column));
    return allBytes_ ? ToWxShowingAllBytes(text, false) : ToWx(text);
  }

 private:
  ReportList::RowText rowText_;
  bool allBytes_;
};

class SystemList : public ReportList {
 public:
  SystemList(wxWindow* parent, const wxPoint& pos, const wxSize& size, const Options& options,
             RowText rowText) {
    // Every list is a report view with a sunken border. Single selection is the default unless
    // multiSelect is set, and virtualRows makes the list ask for cell text instead of holding it.
    long style = wxLC_REPORT | wxBORDER_SUNKEN;
    if (options.noSortHeader) style |= wxLC_NO_SORT_HEADER;
    if (!options.multiSelect) style |= wxLC_SINGLE_SEL;
    if (options.virtualRows) style |= wxLC_VIRTUAL;
    list_ = new ListView(parent, style, pos, size, std::move(rowText), options.allBytes);
    // One handler serves both the selected and the deselected event, so onSelectionChanged runs
    // for every row whose selection state changes; moving the selection from one row to another
    // can call it more than once.
    auto changed = [this](wxListEvent&) {
      if (onSelectionChanged) onSelectionChanged();
    };
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, changed);
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, changed);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
      if (onActivated) onActivated();
    });
    // Row tips are only tracked when allBytes is set, by following the pointer as it moves over
    // the list.
    if (options.allBytes) list_->Bind(wxEVT_MOTION, &SystemList::OnMotion, this);
  }

  wxWindow* Window() override { return list_; }

  void AddColumn(const wxString& heading, int width) override {
    list_->AppendColumn(heading, wxLIST_FORMAT_LEFT, width);
  }
  int ColumnCount() const override { return list_->GetColumnCount(); }
  void SetColumnWidth(int column, int width) override {
    if (column >= 0 && column < ColumnCount()) list_->SetColumnWidth(column, width);
  }
  int ColumnWidth(int column) const override {
    return column >= 0 && column < ColumnCount() ? list_->GetColumnWidth(column) : 0;
  }

  int RowCount() const override { return list_->GetItemCount(); }
  // A virtual list holds no items, so it is cleared by setting its count to zero; a list that
  // stores its rows deletes them.
  void DeleteAllRows() override {
    if (list_->IsVirtual()) list_->SetItemCount(0);
    else list_->DeleteAllItems();
  }
  // A virtual list takes no inserted rows and answers -1. A row outside 0..count is appended: row
  // 7 in a 3-row list goes in at 3. The result is the index wx reports.
  int InsertRow(int row, const wxString& text) override {
    if (list_->IsVirtual()) return -1;
    const int count = list_->GetItemCount();
    if (row < 0 || row > count) row = count;
    return static_cast<int>(list_->InsertItem(row, text));
  }
  void SetCell(int row, int column, const wxString& text) override {
    if (list_->IsVirtual() || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount())
      return;
    list_->SetItem(row, column, text);
  }
  // Only a virtual list takes a row count, and a negative count becomes 0. Refresh redraws the
  // list, so the callback is asked again for the rows on screen.
  void SetRowCount(int rows) override {
    if (!list_->IsVirtual()) return;
    list_->SetItemCount(std::max(0, rows));
    list_->Refresh();
  }
  wxString Cell(int row, int column) const override {
    if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return wxString();
    return list_->GetItemText(row, column);
  }

  void Select(int row, bool selected) override {
    if (row < 0 || row >= RowCount()) return;
    // Selecting sets both the selected and the focused state, so the keyboard's current row moves
    // along. Deselecting masks only wxLIST_STATE_SELECTED, which leaves the focus where it was.
    list_->SetItemState(row, selected ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : 0,
                        wxLIST_STATE_SELECTED | (selected ? wxLIST_STATE_FOCUSED : 0));
  }
  std::vector<int> SelectedRows() const override {
    std::vector<int> rows;
    // GetNextItem walks from -1 (before the first row) until it answers -1, so the rows come out
    // in ascending order.
    for (long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      rows.push_back(static_cast<int>(i));
    return rows;
  }
  void EnsureVisible(int row) override {
    if (row >= 0 && row < RowCount()) list_->EnsureVisible(row);
  }
  wxRect RowRect(int row) const override {
    wxRect r;
    if (row < 0 || row >= RowCount() || !list_->GetItemRect(row, r)) return wxRect();
    return r;
  }

 protected:
  // The list pads a cell's text on both sides.
  int TextWidth(const wxString& text) const override { return list_->GetTextExtent(text).x + 12; }

 private:
  // Skip comes first so the list still handles the motion itself. The tip is rebuilt only when the
  // pointer reaches another row. Off the rows HitTest gives -1, and RowTip receives that -1 as
  // well.
  void OnMotion(wxMouseEvent& e) {
    e.Skip();
    int flags = 0;
    const long row = list_->HitTest(e.GetPosition(), flags);
    if (row == tipRow_) return;
    tipRow_ = row;
    const wxString tip = RowTip(static_cast<int>(row));
    if (tip.empty()) list_->UnsetToolTip();
    else list_->SetToolTip(tip);
  }

  ListView* list_ = nullptr;
  // -2 matches no hit-test result, not even -1 for "no row", so the first motion always sets or
  // clears the tip.
  long tipRow_ = -2;
};

}  // namespace

ReportList* ReportList::Create(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                               const Options& options, RowText rowText) {
  return new SystemList(parent, pos, size, options, std::move(rowText));
}

}  // namespace quenta
