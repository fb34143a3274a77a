// The canvas's newer OpenGL calls (gl_entry_points.h): which the context
// offers, by its version and extensions, and where SDL finds them.
#include "gl_entry_points.h"

#include <cstdio>
#include <cstring>

#include <SDL/SDL.h>

// Whether the space-separated list extensions (null for none) holds name.
static bool hasExtension(const char *extensions, const char *name)
{
    const size_t length = strlen(name);
    for (const char *p = extensions; p && (p = strstr(p, name)) != nullptr; p += length) {
        const bool starts = p == extensions || p[-1] == ' ';
        if (starts && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

static const char *extensionList()
{
    return reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
}

// Whether the context's OpenGL version is at least major.minor.
static bool versionAtLeast(int major, int minor)
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int hasMajor = 0, hasMinor = 0;
    return version && sscanf(version, "%d.%d", &hasMajor, &hasMinor) == 2 &&
           (hasMajor > major || (hasMajor == major && hasMinor >= minor));
}

// The suffix of the framebuffer entry points this context offers, or null
// where it has none. Only a name the context advertises may be called:
// SDL_GL_GetProcAddress answers for names the driver does not support too.
static const char *framebufferSuffix()
{
    if (versionAtLeast(3, 0) || hasExtension(extensionList(), "GL_ARB_framebuffer_object"))
        return "";
    if (hasExtension(extensionList(), "GL_EXT_framebuffer_object"))
        return "EXT";
    return nullptr;
}

// Sets call to the entry point name + suffix (63 characters at most), where
// SDL finds one; returns whether it did.
template <typename Call> static bool lookUp(const char *name, const char *suffix, Call &call)
{
    char full[64];
    snprintf(full, sizeof full, "%s%s", name, suffix);
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(full));
    return call != nullptr;
}

bool findFramebufferCalls(FramebufferCalls &calls)
{
    const char *suffix = framebufferSuffix();
    if (!(suffix && lookUp("glGenFramebuffers", suffix, calls.gen) &&
          lookUp("glDeleteFramebuffers", suffix, calls.remove) &&
          lookUp("glBindFramebuffer", suffix, calls.bind) &&
          lookUp("glFramebufferTexture2D", suffix, calls.attachTexture) &&
          lookUp("glCheckFramebufferStatus", suffix, calls.status)))
        return false;
    // The blit is part of OpenGL 3.0 and GL_ARB_framebuffer_object, an
    // extension of its own beside GL_EXT_framebuffer_object.
    if (suffix[0] == '\0' || hasExtension(extensionList(), "GL_EXT_framebuffer_blit"))
        lookUp("glBlitFramebuffer", suffix, calls.blit);
    return true;
}

void findSyncCalls(SyncCalls &calls)
{
    if (!versionAtLeast(3, 2) && !hasExtension(extensionList(), "GL_ARB_sync"))
        return;
    if (!(lookUp("glFenceSync", "", calls.fence) && lookUp("glClientWaitSync", "", calls.wait) &&
          lookUp("glDeleteSync", "", calls.remove)))
        calls = SyncCalls();
}
