#!/bin/bash
# Runs the command and changes the first answer of item 0x03010060 in its output: a stand-in for
# a Windows build that reads one item differently, to show what the comparison reports then.
set -o pipefail
"$@" | sed '0,/^0x03010060 status/s//0x03010060 STATUS/'
