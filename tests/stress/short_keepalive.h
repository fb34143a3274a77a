// The short-keepalive stand-in (short_keepalive.cpp), as the fault tests
// preload it.
#pragma once

// The environment variable that names the file the stand-in writes.
const char keepaliveLogVariable[] = "MOVRA_KEEPALIVE_LOG";

// The program's probe times (TCP_KEEPIDLE, TCP_KEEPINTVL, s) are set divided
// by this, and never below 1 s; the probe count is set as asked.
const int keepaliveDivisor = 5;
