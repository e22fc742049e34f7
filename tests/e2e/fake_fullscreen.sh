#!/bin/sh
# A full-screen program that leaves the terminal as it found it least: the
# alternate screen, a hidden cursor, mouse reports and raw mode stay on when
# it exits, as after a crash.
stty raw -echo
printf '\033[?1049h\033[?25l\033[?1000h\033[?1006h\033[?1l'
printf 'FAKE-FULLSCREEN-UP'
sleep "${1:-0.5}"
exit 0
