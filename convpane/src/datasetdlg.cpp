// The data-set convert dialog.
#include <convpane/convpane.h>

#include "convpane_core_res.h"

namespace zv::convpane {

CConvertDatasetDlg::CConvertDatasetDlg(BOOL inputSet, CDataFile* in, BOOL newSet, CDataFile* out, int charSet,
                                       CWnd* parent)
    : CConvpaneDialog(IDD_CONVERT_DATASET, parent, 0x4000) {}

BOOL CConvertDatasetDlg::OnInitDialog() { return CConvpaneDialog::OnInitDialog(); }

}  // namespace zv::convpane
