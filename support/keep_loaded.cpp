// Preloaded (LD_PRELOAD) into the programs the support library starts from a
// sanitizer build: a dlclose that unloads nothing. Mesa's software driver,
// which the GL loader opens and closes again when SDL closes the display,
// then stays mapped until LeakSanitizer looks at exit, so the records it
// still points to are found through it. Unloaded, they would be reported as
// leaks whose stacks end in an unknown module, which no suppression can
// name without also hiding every leak made by the same allocator.
// Never instrumented: the sanitizer runtime comes with the program.
extern "C" int dlclose(void *) { return 0; }
