#pragma once
// The page's calls: the bridge posts each one to a script message handler registered with
// reply, so every call has its own promise. The kept reply answers it when the call's
// responder is answered, from whatever thread, after a hop to the GTK thread.

#include "shell/call.h"

#include <functional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tessivane::shell::gtk {

struct IpcEndpoint {
  std::string window_label;
  std::function<std::string()> page_uri;  // the web view's current address
  std::function<void(Call)> invoke;       // runs on the GTK thread
};

// Registers the bridge's handler on `manager` and connects it to `endpoint`, which must outlive
// the manager.
void connect_ipc(WebKitUserContentManager* manager, IpcEndpoint* endpoint);

}  // namespace tessivane::shell::gtk
