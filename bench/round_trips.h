// What the round-trip counter (round_trip_counter.cpp), preloaded into the
// server, and the stream benchmark that reads it share.
#pragma once

// The environment variable that names the file the counter appends to.
const char roundTripLogVariable[] = "MOVRA_ROUND_TRIP_LOG";

// The log: for each client served, from its accept to its close,
//   presents N
// then one line for each caller, entry and thread that waited for replies,
//   wait CALLER ENTRY THREAD COUNT
// and last
//   end
// CALLER is "program" for the program's own file and the file name of a
// library otherwise: the first object outside the X libraries on the stack.
// ENTRY is the X library function it called (its exported name, or "?"),
// THREAD "main" or "other".
const char roundTripPresents[] = "presents";
const char roundTripWait[] = "wait";
const char roundTripEnd[] = "end";
const char roundTripProgram[] = "program";
