#pragma once

#include <QString>

namespace verbmill {

// The system's reason for an errno value, as a report row or a message shows it: in English
// as the C library words it, or in Russian once SetRussianSystemReasons(true) has been called
// (the window is Russian whatever the locale). Thread-safe; the choice is made once at start.
QString SystemReasonText(int errnoValue);
void SetRussianSystemReasons(bool russian);

// The Russian wording of the common errno values (the C library's own Russian texts); an
// empty string for a value the table does not hold.
QString RussianErrnoText(int errnoValue);

} // namespace verbmill
