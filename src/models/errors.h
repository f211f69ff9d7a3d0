#pragma once

#include <stdexcept>
#include <string>

namespace tessaline {

// The one failure hierarchy of the core. Messages are read by a person: what
// failed, on which path, why. Scanners catch the per-file kinds they expect
// (IoError, UnrecognizedImageError, InvalidValueError) and let everything else
// end the scan.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or folder could not be opened, read or written.
class IoError : public Error {
public:
    using Error::Error;
};

// The bytes of a file are not an image format we recognise.
class UnrecognizedImageError : public Error {
public:
    using Error::Error;
};

// A value (an image's structure or pixels, a hash text) is malformed.
class InvalidValueError : public Error {
public:
    using Error::Error;
};

// The hash cache failed; the message carries SQLite's words and the cache path.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// ExifTool could not be found, checked, started or asked.
class ToolError : public Error {
public:
    using Error::Error;
};

}  // namespace tessaline
