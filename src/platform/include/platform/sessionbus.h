// The desktop's session message bus (D-Bus), as the libraries under the windows look for it
// (GLib's D-Bus for the desktop notifications and inside the toolkit's file chooser, the settings
// store of the toolkit, the accessibility bridge): the address in DBUS_SESSION_BUS_ADDRESS; when
// that is unset or empty, the user's bus socket in the runtime folder ($XDG_RUNTIME_DIR/bus); and
// when neither names one, they start a bus of their own by running "dbus-launch --autolaunch",
// which forks this process. A fork copies the page tables of the whole address space while the
// other threads' page faults wait for it, and those threads then take copy-on-write faults: the
// media threads, which run at real-time priority, miss their ticks, and the jitter buffers keep
// the missed time as depth. So this program uses a session bus only where one already runs, and
// never has one started.
//
// Thread safety: SettleSessionBusAddress changes the environment: call it before any other thread
// starts and before the toolkit starts. SessionBusKnown reads the environment: any thread, while
// nothing changes it.
#pragma once

// TRUE when a session bus is known without starting one: DBUS_SESSION_BUS_ADDRESS names an
// address other than an autolaunch one and other than "disabled:" (which names none); or it names
// none at all (unset, empty, only autolaunch entries) and the runtime folder holds a socket "bus"
// of this user. Whether a bus answers there is not checked: a dead address makes the libraries
// fail, never start one.
bool SessionBusKnown();

// Writes into DBUS_SESSION_BUS_ADDRESS the address every library is to use, so that none starts a
// bus: the address given there without its autolaunch entries (left as it is when it has none);
// where that leaves nothing, the runtime folder's bus socket; else "disabled:", an address of no
// transport, which every D-Bus library refuses at once. SessionBusKnown answers the same after.
void SettleSessionBusAddress();
