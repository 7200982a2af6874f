// The top-level windows of an X desktop, as a run that shares it with the person needs
// them: which window lies under its region, whether it is still there, whether a
// window of another process of the program has come over the region, and one claim per
// desktop for the run that turns the wheel. A top level is a child of the root window
// (the window manager's frame, or the window itself on a desktop without one); its
// client is the window inside it that the program made (the one that carries WM_STATE
// or the program's mark). Error texts carry no prefix.
#pragma once

#include <cstdint>

#include "native/linux/x_headers.h"

#include "base/records.h"
#include "base/result.h"

namespace lq::x11 {

// The client (or top level) of the topmost viewable top level that holds the point
// (x, y), leaving out override-redirect windows (menus, tooltips) and every window that
// carries the program's mark with a label other than the sample window's; 0 for none.
Result<std::uint64_t> window_under(Display* display, std::int32_t x, std::int32_t y);

// False once `window` has been destroyed or withdrawn (unmapped with no WM_STATE, or a
// WM_STATE of WithdrawnState); a minimised window is still there.
Result<bool> window_still_there(Display* display, std::uint64_t window);

// True while a viewable top level whose client carries the program's mark, with a label
// other than the sample window's and a _NET_WM_PID other than `own_pid`, shares a pixel
// with `area`, stacked above the top level of `under` (anywhere when `under` is 0 or
// not among the top levels).
Result<bool> other_instance_over(Display* display, const Region& area, std::uint64_t under, std::int64_t own_pid);

// The desktop's run claim: the selection _LANTERNQUILL_RUN, owned by an unmapped window
// of this connection, taken while the server is grabbed so that two processes cannot
// both see it free. True when this connection owns it now; false while another client
// owns it. The server releases it when the connection (the process) ends.
Result<bool> claim_run(Display* display);
void release_run(Display* display);

}  // namespace lq::x11
