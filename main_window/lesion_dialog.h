#pragma once

#include <QRect>

#include "platform/services.h"

class QDialog;
class QWidget;

namespace main_window {

class MeasuringChoice;

// "Lesions…": the lesion rule ("cboLesionRule": Off, or one of the rules)
// and its limit ("txtLesionLimit", read as the limit box reads a limit of
// that rule), with a line that names the limit's range or says what is
// wrong with it ("lblLesionRange"). Every change shows at once in the
// picture's preview; OK keeps it, Cancel (or Esc) brings back what was set
// before. A limit that is no limit of the rule is refused on OK with a
// message, the dialog left open. Window-modal, not waited for; deletes
// itself when closed. Placed beside `window` as the Objects window is, over
// neither the picture it updates nor `keepFree` (in `window`'s coordinates).
QDialog* openLesionDialog(MeasuringChoice& choice, const platform::Services& services, QWidget* window,
                          const QRect& keepFree = QRect());

} // namespace main_window
