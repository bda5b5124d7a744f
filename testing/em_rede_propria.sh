#!/bin/sh
# em_rede_propria.sh <program> [arguments...]: runs the program in a network
# namespace of its own with only loopback, up. Tests that bind a fixed
# loopback port (the client takes the server's port from the services entry
# "ZuvServer", 8017 by default) run through it, so that they run side by side
# and never meet another process's server. Needs root (unshare -n).
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' em_rede_propria "$@"
