// The canvas: 512 x 512 canvas pixels drawn with OpenGL into the back buffer
// and stretched over the whole window. x runs 0..511 left to right, y 0..511
// top to bottom, whatever the window's size.
#pragma once

// Projection and viewport for a window of width x height screen pixels.
// Call once, after the OpenGL window exists.
void setUpCanvas(int width, int height);

// Fills canvas pixels x1..x2 by y1..y2, both ends included, in (r, g, b),
// 0..255 each. Corners are not swapped: on an axis where the second is the
// smaller, only the pixels strictly between them are filled. Out-of-range
// coordinates are clipped and colours clamped by OpenGL. Drawn into the
// back buffer only: nothing shows until presentCanvas.
void drawRect(int x1, int y1, int x2, int y2, int r, int g, int b);

// Paints the back buffer black.
void clearCanvas();

// Shows the back buffer in the window.
void presentCanvas();
