#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace geomfe {

namespace {

std::string TemporaryPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return folder + "." + name + "." + std::to_string(static_cast<long>(getpid())) + ".partial" +
           extension;
}

} // namespace

Outcome CommitFile(const std::string& path, const std::function<bool(const std::string&)>& write) {
    const std::string temporary = TemporaryPath(path);
    errno = 0;
    if (!write(temporary)) {
        const int error = errno;
        std::remove(temporary.c_str());
        return Outcome::Failure(
            kExitUnwritable,
            "cannot write " + path +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        return Outcome::Failure(kExitUnwritable,
                                "cannot write " + path + ": " + std::strerror(error));
    }
    return Outcome::Success();
}

Outcome CommitText(const std::string& path, const std::string& text) {
    return CommitFile(path, [&text](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        out.close();
        return static_cast<bool>(out);
    });
}

} // namespace geomfe
