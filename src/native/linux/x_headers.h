// The X11 headers this library uses, in one place. Xlib defines `Status` as a macro,
// which would clash with lq::Status; it is dropped once every X header is in.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#undef Status
