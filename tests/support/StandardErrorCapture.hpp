/*
 * Redirects file descriptor 2 to a mkstemp file while the object lives and puts the saved
 * descriptor back on destruction. text() flushes stdio and rereads the whole file on each call, so
 * it sees everything written so far, whether through stdio or through raw writes to descriptor 2.
 */
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// Sends this process's standard error to a temporary file while the object lives; text() reads what was written.
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        char name[] = "/tmp/quendel-stderr-XXXXXX";
        const int file = ::mkstemp(name);
        path_ = name;
        // Flushes pending stdio output, so earlier text lands on the old standard error and not in
        // the capture.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StandardErrorCapture() {
        restore();
        ::unlink(path_.c_str());
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

}  // namespace testsupport
