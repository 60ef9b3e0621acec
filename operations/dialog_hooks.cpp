/*
 * Runs the token layer's two dialogs. Each function builds its dialog, fills it from the caller's
 * data, runs it modally in the given ui and copies the user's choice back only when it ends with
 * OK. CTokenDialogs forwards to them with its stored ui.
 */
#include "operations/dialog_hooks.h"

#include "dialogs/remove_dlg.h"
#include "dialogs/select_reader_dlg.h"

namespace quenta {

int RunReaderChoiceDialog(IUserInterface& ui, CTokenAccess& token, int mode,
                          std::vector<TokenDevice>& devices, int* chosen) {
  CSelectReaderDlg dialog;
  dialog.SetDeviceKind(mode);
  dialog.SetDevices(&devices);
  dialog.SetTokenAccess(&token);
  const int answer = dialog.DoModal(ui);
  if (answer == kIdOk && chosen) *chosen = dialog.SelectedIndex();
  return answer;
}

int RunKeyRemovalDialog(IUserInterface& ui, std::vector<KeyRemovalRow>& rows) {
  CRemoveDlg dialog;
  std::size_t offered = 0;
  for (const KeyRemovalRow& row : rows) {
    // The dialog holds a fixed number of entries; objects beyond them are
    // not offered and never deleted.
    if (!dialog.AddKeyEntry(row.label.c_str(), row.digest.c_str(), row.isPrivate ? 1 : 0,
                            row.handle))
      break;
    ++offered;
  }
  // All rows are cleared before the dialog runs, so selected stays false on cancel and for rows
  // past those the dialog accepted: with five rows and room for three, rows 3 and 4 are never
  // marked.
  for (KeyRemovalRow& row : rows) row.selected = false;
  const int answer = dialog.DoModal(ui);
  if (answer != kIdOk) return answer;
  for (std::size_t i = 0; i < offered; ++i) rows[i].selected = dialog.EntryAt(i).selected != 0;
  return answer;
}

int CTokenDialogs::ChooseReader(CTokenAccess& token, int mode, std::vector<TokenDevice>& devices,
                                int* chosen) {
  return RunReaderChoiceDialog(ui_, token, mode, devices, chosen);
}

int CTokenDialogs::ChooseKeysToRemove(std::vector<KeyRemovalRow>& rows) {
  return RunKeyRemovalDialog(ui_, rows);
}

}  // namespace quenta
