#include "dialogs/select_reader_dlg.h"

#include <algorithm>

#include "base/texts.h"

namespace quenta {

namespace {

constexpr int kButtonWidthDlu = 50;
constexpr int kButtonHeightDlu = 14;

}  // namespace

CSelectReaderDlg::CSelectReaderDlg() : CDialogLogic(kResourceId) {}

CSelectReaderDlg::~CSelectReaderDlg() = default;

DialogTemplate CSelectReaderDlg::CreateTemplate() {
  const int buttonWidth = DluToPixelsX(kButtonWidthDlu);
  const int buttonHeight = DluToPixelsY(kButtonHeightDlu);
  // The three buttons are placed at initialisation.
  return MakeTemplate(
      kResourceId, 266, 133,
      {Control(kInfoId, ControlKind::kStatic, DluRect(7, 7, 252, 18)),
       Control(kListId, ControlKind::kListView, DluRect(7, 29, 252, 78), {}, kStyleNoSortHeader),
       Control(kRefreshId, ControlKind::kPushButton,
               Rect{kRefreshLeft, kButtonTop, kRefreshWidth, kRefreshHeight},
               LoadTextOrEnglish(kTextRefresh)),
       Control(kIdcCancel, ControlKind::kPushButton,
               Rect{kCancelLeft, kButtonTop, buttonWidth, buttonHeight}, LoadTextOrEnglish(kTextCancel)),
       Control(kIdcOk, ControlKind::kPushButton,
               Rect{kAcceptLeft, kButtonTop, buttonWidth, buttonHeight}, LoadTextOrEnglish(kTextAccept),
               kStyleDefault)});
}

void CSelectReaderDlg::OnInitDialog() {
  IDialogView& v = View();
  v.SetText(kInfoId, LoadTextOrEnglish(kTextSelectReaderInfo));
  v.SetText(kIdcCancel, LoadTextOrEnglish(kTextCancel));
  v.SetText(kIdcOk, LoadTextOrEnglish(kTextAccept));
  v.SetText(kRefreshId, LoadTextOrEnglish(kTextRefresh));
  for (int id : {kRefreshId, kIdcCancel, kIdcOk}) {
    Rect r = v.ControlRect(id);
    r.y = kButtonTop;
    r.x = id == kRefreshId ? kRefreshLeft : id == kIdcCancel ? kCancelLeft : kAcceptLeft;
    if (id == kRefreshId) {
      r.width = kRefreshWidth;
      r.height = kRefreshHeight;
    }
    v.MoveControl(id, r);
  }
  v.SetCaption(LoadTextOrEnglish(kTextSelectReaderCaption));

  const int w = v.ControlClientSize(kListId).width;
  v.AddColumn(kListId, LoadTextOrEnglish(kTextDeviceTypeHeading), (w / 10) * 6);
  v.AddColumn(kListId, LoadTextOrEnglish(kTextSerialHeading), (w / 10) * 4);
  FillList();
  v.SetTopmost(true);
}

void CSelectReaderDlg::FillList() {
  IDialogView& v = View();
  v.DeleteAllRows(kListId);
  const int available = devices_ ? static_cast<int>(devices_->size()) : 0;
  count_ = std::min(available, kMaxDevices);
  const std::string type = LoadTextOrEnglish(kind_ == kDeviceUsbToken ? kTextUsbDevice : kTextSmartCard);
  for (int i = 0; i < count_; ++i) {
    const int row = v.InsertRow(kListId, i, type);
    v.SetCellText(kListId, row, 1, (*devices_)[i].serial);
  }
  const int w = v.ControlClientSize(kListId).width;
  v.SetColumnWidth(kListId, 0, (w / 10) * 6);
  v.SetColumnWidth(kListId, 1, (w / 10) * 4);
  if (v.RowCount(kListId) > 0) v.SelectRow(kListId, 0, true);
}

void CSelectReaderDlg::Refresh() {
  View().DeleteAllRows(kListId);
  // A search that fails leaves nothing to choose from.
  if (devices_ && token_ && token_->ListDevices(kind_, *devices_) != 0) devices_->clear();
  FillList();
}

void CSelectReaderDlg::OnCommand(int id, Notify code) {
  if (id == kRefreshId && code == Notify::kClicked) Refresh();
}

void CSelectReaderDlg::OnOK() {
  const std::vector<int> rows = View().SelectedRows(kListId);
  if (rows.empty() || rows.front() < 0 || rows.front() >= count_) {
    MessageBox(kTextSelectReaderCaption, kTextMessageTitle);
    return;
  }
  selected_ = rows.front();
  EndDialog(kIdOk);
}

}  // namespace quenta
