#!/bin/sh
# Runs a command in a PID namespace of its own, with its own /proc, so that the process table it
# reads holds only its own processes. The service's start refuses while any process of the
# service's image runs without a PID file, and its forced kill ends every such process: the
# stand-ins that the command starts under the product's image name then neither meet a demo's
# service (or another checkout's tests) running beside them, nor kill it.
#
# The namespace's first process is the shell below, and the command runs in its foreground with
# the signal dispositions it was given: a background job of a non-interactive shell would ignore
# SIGINT and SIGQUIT, so Ctrl+C would not stop a shell command run here. The shell itself only
# notes those two (`trap :`, which a child does not inherit) and waits on, so the command ends in
# its own way and its exit code comes back; the `exit` after it keeps the shell from putting the
# command in its own place, where it would reap nothing. While the shell waits it reaps every
# orphan handed to it (a stand-in whose launcher has exited), so none lingers as a zombie. Its exit
# ends whatever the command left running; --kill-child ends the namespace when unshare is killed
# (a test's timeout).
# Where the namespace cannot be made (not root, no unshare), the command runs as it is, on the
# machine's whole process table, and says so on standard error.
#   run-in-pidns.sh COMMAND [ARG...]
if [ "$TESSIVANE_OWN_PIDNS" != "1" ] && command -v unshare >/dev/null 2>&1 &&
   unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec env TESSIVANE_OWN_PIDNS=1 unshare --pid --fork --mount-proc --kill-child \
    sh -c 'trap : INT QUIT; "$@"; exit "$?"' run-in-pidns "$@"
fi
[ "$TESSIVANE_OWN_PIDNS" = "1" ] ||
  echo "run-in-pidns: no PID namespace of its own here: the run sees every process of the machine, and a service started beside it can make its starts refuse" >&2
exec "$@"
