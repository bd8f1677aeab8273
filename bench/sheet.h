// sheet.h: a million-triangle OBJ model in a temporary file, for the benchmarks that need one.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// A rippled sheet of 500 x 1000 quads (each two triangles) on x 0 to 10,
// y 0 to 5, written as an OBJ file, so that the model is exactly what the
// reader makes of such a file. Made once; the caller removes it.
inline const std::string& sheetPath()
{
    static const std::string path = [] {
        const unsigned rows = 500, columns = 1000;
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-sheet-XXXXXX";
        FILE* out = fdopen(mkstemp(&name[0]), "w");
        for (unsigned r = 0; r <= rows; ++r)
            for (unsigned c = 0; c <= columns; ++c) {
                double x = c * 0.01, y = r * 0.01;
                fprintf(out, "v %.6f %.6f %.6f\n", x, y, 0.2 * std::sin(7 * x) * std::cos(5 * y));
            }
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < columns; ++c) {
                unsigned a = 1 + r * (columns + 1) + c;
                fprintf(out, "f %u %u %u %u\n", a, a + 1, a + columns + 2, a + columns + 1);
            }
        fclose(out);
        return name;
    }();
    return path;
}
