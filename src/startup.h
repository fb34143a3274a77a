// What start-up reads from the command line before anything else runs.
#pragma once

// Reads the window's width and height from the command line: exactly two
// arguments, each as "%i" reads it (decimal, 0 octal, 0x hexadecimal), and
// reports the result. An argument that does not scan leaves its value as it
// was; values are not checked. Any other count is ignored, silently.
void readDisplaySize(int argc, char *argv[], int &width, int &height);
