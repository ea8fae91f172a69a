// For tests only (their include path holds this folder; the program's does
// not): a look at every dispatch of an event handler.
#pragma once

namespace classlib {

// Called with the handler's name at every dispatch, before the handler runs.
// nullptr (the default) turns it off.
using TDispatchObserver = void (*)(const char* handler);
void SetDispatchObserver(TDispatchObserver observer);

}  // namespace classlib
