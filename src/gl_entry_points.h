// The OpenGL calls newer than 1.1 that the canvas makes, found once at
// set-up through SDL, with the values they take: the framebuffer calls
// (OpenGL 3.0, GL_ARB_framebuffer_object or GL_EXT_framebuffer_object) and
// the sync objects (OpenGL 3.2 or GL_ARB_sync). Spelled out here: the header
// sdl12-compat bundles predates OpenGL 3.0. Only the canvas's files use it.
#pragma once

#include <SDL/SDL_opengl.h>

#ifndef APIENTRY
#define APIENTRY
#endif

struct CanvasMark;

// The framebuffer entry points: plain names in OpenGL 3.0 and
// GL_ARB_framebuffer_object, suffixed EXT in GL_EXT_framebuffer_object, the
// same otherwise.
struct FramebufferCalls {
    void(APIENTRY *gen)(GLsizei count, GLuint *names);
    void(APIENTRY *remove)(GLsizei count, const GLuint *names);
    void(APIENTRY *bind)(GLenum target, GLuint name);
    void(APIENTRY *attachTexture)(GLenum target, GLenum attachment, GLenum textureTarget,
                                  GLuint texture, GLint level);
    GLenum(APIENTRY *status)(GLenum target);
    // Null where the context cannot blit (GL_EXT_framebuffer_object without
    // GL_EXT_framebuffer_blit).
    void(APIENTRY *blit)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0,
                         GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter);
};

// The sync-object entry points, which mark the renderer's progress; a
// GLsync, a pointer, stands as a CanvasMark.
struct SyncCalls {
    CanvasMark *(APIENTRY *fence)(GLenum condition, GLbitfield flags);
    GLenum(APIENTRY *wait)(CanvasMark *sync, GLbitfield flags, unsigned long long timeout);
    void(APIENTRY *remove)(CanvasMark *sync);
};

// OpenGL's GL_SYNC_GPU_COMMANDS_COMPLETE, GL_SYNC_FLUSH_COMMANDS_BIT and
// GL_TIMEOUT_EXPIRED.
constexpr GLenum syncCommandsComplete = 0x9117;
constexpr GLbitfield syncFlushCommands = 0x1;
constexpr GLenum syncTimeoutExpired = 0x911B;

// OpenGL's GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 and
// GL_FRAMEBUFFER_COMPLETE, and OpenGL 1.3's GL_MULTISAMPLE and
// GL_SAMPLE_BUFFERS.
constexpr GLenum framebufferTarget = 0x8D40; // reading and drawing
constexpr GLenum drawFramebufferTarget = 0x8CA9;
constexpr GLenum colourAttachment0 = 0x8CE0;
constexpr GLenum framebufferComplete = 0x8CD5;
constexpr GLenum multisample = 0x809D;
constexpr GLenum sampleBuffers = 0x80A8;

// Finds the context's framebuffer entry points, the blit where it has one;
// false where it lacks any other, calls then partly set. Only a name the
// context advertises is looked up.
bool findFramebufferCalls(FramebufferCalls &calls);

// The sync-object calls where the context has them, else all null.
void findSyncCalls(SyncCalls &calls);
