#!/usr/bin/env bash
# The session bus of xsession.py (dbus-run-session --dbus-daemon=this): dbus-daemon itself, the
# same process (exec), less one line of its standard error. As root, dbus-daemon raises its limit
# of open files to 65536, and where the process may not (no CAP_SYS_RESOURCE, as in containers)
# it says "Failed to set fd limit to 65536: Operation not permitted" and goes on with the limit it
# has: a private bus of a few clients needs no more. The accessibility bus that it starts inherits
# the same standard error and says the same; both lines go, everything else stays.
# The filter keeps none of the descriptors it inherits beyond the standard ones: dbus-run-session
# reads the bus's address from one of them until it closes.
exec dbus-daemon "$@" 2> >(
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [[ $fd -le 2 ]] || eval "exec $fd>&-"
  done
  exec grep --line-buffered -v 'Failed to set fd limit to [0-9]*: Operation not permitted$' >&2)
