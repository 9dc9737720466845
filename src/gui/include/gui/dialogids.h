// The ids of a dialog's standard buttons, as the dialogs and their callers know them. Other
// windows may define the same names with the same values.
#pragma once

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
