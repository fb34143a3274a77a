// movra-send's inputs: files, standard input and pictures, opened in their
// turn, and every command in them checked against the longest the server
// takes, so that one too long is refused here rather than dropped there; a
// picture given as commands is refused too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "protocol.h"

namespace movraSend {

// Input is read and sent in pieces of up to this many bytes, so a file of
// many short lines costs one read and one send per piece, not per line.
// Bytes from the server are read, and dropped, in blocks of this size too.
constexpr size_t chunkBytes = 64 * 1024;
// The longest command the server takes, characters without the terminator;
// it drops the client on a longer one.
constexpr size_t longestCommand = protocol::longestCommand;

using protocol::isTerminator; // the bytes that end a command, as the server reads them

struct Input {
    bool picture;
    std::string path; // "-" is standard input
};

std::string nameOf(const Input &in);

// Finds commands longer than the server takes, across pieces of input.
struct LineCheck {
    size_t run = 0;     // characters since the last terminator
    long long line = 1; // counting line feeds
    bool inCommand = false;

    // The offset of the first byte that makes a command too long, or size.
    size_t scan(const char *data, size_t size);
};

// The input named cannot be read, for the reason errno gives as error.
[[noreturn]] void cannotRead(const std::string &name, int error);

[[noreturn]] void tooLong(const Input &in, const LineCheck &check);

// One read, begun again when a signal interrupts it.
ssize_t readChunk(int fd, void *buffer, size_t size);

// The first read of an input given as commands, which goes on while what
// it holds may still begin a picture's signature: picture is then "PNG" or
// "JPEG" where the input begins with that signature, else null.
ssize_t readFirstChunk(int fd, char *buffer, size_t size, const char *&picture);

// The input given as commands is a picture of that format; says to give it
// with --image.
[[noreturn]] void notCommands(const Input &in, const char *format);

// Standard input as it is, any other input opened for reading; one that
// cannot be read, or a directory, ends the program.
int openInput(const Input &in);
void closeInput(const Input &in, int fd);

// The commands that draw the picture, fitted to the canvas; a picture that
// cannot be read or decoded ends the program.
std::string pictureText(const Input &in);

// Reads a regular file through before any connection is made, so a picture
// that does not decode, a picture given as commands or a command too long
// fails before anything is drawn; then closes it, so any number of inputs can be given. Returns the
// bytes it will send, or -1 for any other input, which is read only as it
// is sent, and checked then.
long long checkInput(const Input &in);

} // namespace movraSend
