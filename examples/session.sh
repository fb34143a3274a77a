#!/bin/sh
# A movra session with netcat: every line is one command, and nothing shows
# until "F". By hand it is just
#
#   $ nc -N localhost 3124
#   C
#   R 100 100 400 300 255 0 0
#   F
#
# (Ctrl-D ends it: -N closes the connection at the end of the input; without
# it nc stays connected and holds the server, which serves one client at a
# time). This script draws a small night scene the same way.
#   examples/session.sh [HOST [PORT]]
host=${1:-localhost}
port=${2:-3124}
{
    echo "C"
    echo "R 0 0 511 511 16 20 48"          # sky
    echo "R 0 400 511 511 24 80 32"        # grass
    echo "R 150 250 350 400 200 170 120"   # house
    for row in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do
        # the roof, one row narrower each line
        echo "R $((130 + row * 6)) $((249 - row * 5)) $((370 - row * 6)) $((253 - row * 5)) 150 40 30"
    done
    echo "R 230 320 270 400 90 50 20"      # door
    echo "R 170 280 210 320 255 220 100"   # lit window
    echo "R 290 280 330 320 255 220 100"
    echo "R 420 50 460 90 240 240 210"     # moon
    for star in "40 60" "90 130" "200 40" "310 90" "370 150" "480 200" "60 220"; do
        echo "P $star 255 255 255"
    done
    echo "F"
} | nc -N "$host" "$port"
