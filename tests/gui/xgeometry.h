// A window's place and size as `xdotool getwindowgeometry --shell` prints them
// ("X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines), for tests that ask the X server where a
// window really is rather than the toolkit.
#pragma once

#include <wx/gdicmn.h>

#include <cstdlib>
#include <sstream>
#include <string>

inline wxRect GeometryFromShell(const std::string& text) {
    std::istringstream shell(text);
    wxRect r;
    for (std::string line; std::getline(shell, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + eq + 1);
        const std::string key = line.substr(0, eq);
        if (key == "X") r.x = value;
        if (key == "Y") r.y = value;
        if (key == "WIDTH") r.width = value;
        if (key == "HEIGHT") r.height = value;
    }
    return r;
}
