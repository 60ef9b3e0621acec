// The report list of the dialog windows: columns with headings, rows of
// text the logic fills in or supplies on demand (virtual rows), one or
// several selected rows. On GTK it is the toolkit's own tree view, which
// screen readers read row by row (wxWidgets' list there is drawn by wx
// itself and gives them nothing); on Windows the system's list view.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace quenta {

class ReportList {
 public:
  struct Options {
    bool multiSelect = false;
    bool noSortHeader = false;  // the headings are not buttons
    // Rows come from `rowText`; the list holds only their number.
    bool virtualRows = false;
    // The cells are data the user must see whole: every byte drawn
    // visibly, and a row cut short by its columns shows its whole text as a
    // tip while the pointer rests on it.
    bool allBytes = false;
  };
  // The text of a virtual row's cell, in Windows-1250 as the logic gives it.
  using RowText = std::function<std::string(int row, int column)>;

  // A list in `parent` at the given place; the window belongs to the parent.
  static ReportList* Create(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                            const Options& options, RowText rowText);
  virtual ~ReportList() = default;

  virtual wxWindow* Window() = 0;

  virtual void AddColumn(const wxString& heading, int width) = 0;
  virtual int ColumnCount() const = 0;
  virtual void SetColumnWidth(int column, int width) = 0;
  virtual int ColumnWidth(int column) const = 0;

  virtual int RowCount() const = 0;
  virtual void DeleteAllRows() = 0;
  // Rows the list holds itself (not virtual): the index of the new row.
  virtual int InsertRow(int row, const wxString& text) = 0;
  virtual void SetCell(int row, int column, const wxString& text) = 0;
  // A virtual list's number of rows.
  virtual void SetRowCount(int rows) = 0;
  // A cell's text as the list shows it.
  virtual wxString Cell(int row, int column) const = 0;

  virtual void Select(int row, bool selected) = 0;
  virtual std::vector<int> SelectedRows() const = 0;
  virtual void EnsureVisible(int row) = 0;
  // Where a row is drawn, in the list window's coordinates; empty when it
  // is out of sight.
  virtual wxRect RowRect(int row) const = 0;

  // The whole text of a row cut short by its columns, its cells one to a
  // line; empty when every cell fits.
  wxString RowTip(int row) const {
    if (row < 0 || row >= RowCount()) return wxString();
    bool cut = false;
    wxString tip;
    for (int column = 0; column < ColumnCount(); ++column) {
      const wxString text = Cell(row, column);
      if (TextWidth(text) > ColumnWidth(column)) cut = true;
      if (text.empty()) continue;
      if (!tip.empty()) tip += wxT("\n");
      tip += text;
    }
    return cut ? tip : wxString();
  }

  // The user changed the selection; the user activated a row (double
  // click, Enter).
  std::function<void()> onSelectionChanged;
  std::function<void()> onActivated;

 protected:
  // The width a cell's text needs in the list's font, padding included.
  virtual int TextWidth(const wxString& text) const = 0;
};

}  // namespace quenta
