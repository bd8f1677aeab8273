// walk.h: the loop that reads an OBJ file line by line, for either dialect.
#pragma once

#include "../scanner.h"

namespace tarn {

// What a line is, as its keyword tells the dialect reading it.
enum class Line {
    COMMENT,
    POSITION,
    NORMAL,
    TEXCOORD,
    FACE,
    POLYLINE,
    POINTS,
    GROUP,
    SMOOTHING,
    USE_MATERIAL,
    LIBRARY,
    OTHER, // a keyword the dialect does not read
    STOP,  // the input ends before this line's keyword is acted on
};

// Walks the lines of the reading's scanner, from its cursor to its end, each
// handed to the dialect's reader of its kind. A dialect is a struct of
// static functions over its Reading:
//   begin(r)          what comes before the first line; false fails the walk
//   keyword(r, &word) reads the line's keyword and tells its kind
//   position(r), normal(r), texcoord(r), face(r), group(r), useMaterial(r),
//   library(r)        read the rest of a line of that kind
//   other(r, word)    a line of the kind OTHER
//   lineRead(r, kind) after each line, read or failed
//   failed(r)         after a line that failed; what the walk returns
//   end(r)            after the last line; what the walk returns
// and, where elements is true, element(r, polyline) and smoothing(r).
template <class Dialect> bool walk(typename Dialect::Reading* r)
{
    Scanner* s = Dialect::scanner(r);
    if (!Dialect::begin(r))
        return false;
    while (skipSpace(s)) {
        Word keyword;
        Line kind = Dialect::keyword(r, &keyword);
        bool ok = true;
        // The data lines first, tested in turn: most lines are of them, and
        // each test goes straight to its reader.
        if (kind == Line::POSITION) {
            ok = Dialect::position(r);
        } else if (kind == Line::FACE) {
            ok = Dialect::face(r);
        } else if (kind == Line::NORMAL) {
            ok = Dialect::normal(r);
        } else if (kind == Line::TEXCOORD) {
            ok = Dialect::texcoord(r);
        } else {
            switch (kind) {
            case Line::COMMENT:
                skipLine(s);
                break;
            case Line::POLYLINE:
            case Line::POINTS:
                if constexpr (Dialect::elements)
                    ok = Dialect::element(r, kind == Line::POLYLINE);
                break;
            case Line::GROUP:
                ok = Dialect::group(r);
                break;
            case Line::SMOOTHING:
                if constexpr (Dialect::elements)
                    ok = Dialect::smoothing(r);
                break;
            case Line::USE_MATERIAL:
                ok = Dialect::useMaterial(r);
                break;
            case Line::LIBRARY:
                ok = Dialect::library(r);
                break;
            case Line::OTHER:
                ok = Dialect::other(r, keyword);
                break;
            case Line::STOP:
                return Dialect::end(r);
            default: // the data lines, read above
                break;
            }
        }
        Dialect::lineRead(r, kind);
        if (!ok)
            return Dialect::failed(r);
    }
    return Dialect::end(r);
}

} // namespace tarn
