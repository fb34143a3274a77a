#include "canvas.h"

#include <SDL/SDL.h>
#include <SDL/SDL_opengl.h>

// A pixel's square runs from its centre -0.5 to +0.5; the strip reaches
// 0.001 further so that no pixel centre lies on its outline, and each edge
// pixel is either clearly in or clearly out.
static const double margin = 0.501;

void setUpCanvas(int width, int height)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Canvas pixel (x, y) is the unit square centred on (x, y); y points down.
    glOrtho(-0.5, 511.5, 511.5, -0.5, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
}

void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    glColor3f(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0),
              static_cast<float>(b / 255.0));
    const float left = static_cast<float>(x1 - margin);
    const float right = static_cast<float>(x2 + margin);
    const float top = static_cast<float>(y1 - margin);
    const float bottom = static_cast<float>(y2 + margin);
    glBegin(GL_TRIANGLE_STRIP);
    glVertex3f(left, top, 0.0f);
    glVertex3f(right, top, 0.0f);
    glVertex3f(left, bottom, 0.0f);
    glVertex3f(right, bottom, 0.0f);
    glEnd();
}

void clearCanvas()
{
    // The depth test is off, but clearing depth too leaves no stale state.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void presentCanvas()
{
    glFlush();
    SDL_GL_SwapBuffers();
}
