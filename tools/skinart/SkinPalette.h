// The window's colours, for the tools that draw its art and its icon.
#pragma once

#include <QColor>

namespace skin {

inline const QColor kChrome(41, 43, 55);
inline const QColor kChromeHigh(78, 82, 104);
inline const QColor kChromeDeep(24, 25, 33);
inline const QColor kPanel(219, 219, 229);
inline const QColor kEdge(141, 141, 141);
inline const QColor kYellow(245, 255, 91);

}  // namespace skin
