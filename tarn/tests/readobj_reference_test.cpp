// readobj_reference_test.cpp: the OBJ reader against a plain word-by-word reference on random
// files.
//
// The reference reads the whole file as one string, one character at a time,
// with strtof for every float: slow and obvious, with none of the reader's
// buffering, fast paths or two passes. Random files mix well-formed lines
// with the shapes that trip up fast paths (signs, odd corners, faces
// continued on the next line, blank kinds, long lines across the reader's
// block boundary).
#include "support.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Indices count from 1. A 0 means that the face's form has no such number.
struct RefTriangle {
    unsigned v[3], t[3], n[3];
};

// The triangles are positions in RefModel::triangles, counted from 0 in file order.
struct RefGroup {
    std::string name;
    std::vector<unsigned> triangles;
};

struct RefModel {
    bool ok = true;
    std::vector<float> vertices, normals, texcoords; // without the spare entry
    std::vector<RefTriangle> triangles;
    std::vector<RefGroup> groups; // from the head of the list
};

// A carriage return counts as blank because the constructor leaves one only in front of a newline.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool space(char c)
{
    return blank(c) || c == '\n';
}

class Reference {
  public:
    // A carriage return ends a line unless a newline follows it.
    explicit Reference(std::string text) : text_(std::move(text))
    {
        for (size_t i = 0; i < text_.size(); ++i)
            if (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))
                text_[i] = '\n';
        // The added newline lets the scans below run to the next space or newline without checking
        // for the end of the text.
        text_ += '\n';
    }

    RefModel read()
    {
        // Made before any line is read, so it exists even in a file without groups. New groups go
        // in front of it, which keeps it last.
        group("default");
        while (skipSpace()) {
            size_t begin = at_;
            while (!space(text_[at_]))
                ++at_;
            std::string word = text_.substr(begin, at_ - begin);
            // Only the first letters decide: "vnx" is a normal and "fo" a face. An unknown v word
            // marks the file as refused, but reading goes on.
            if (word[0] == 'v') {
                if (word.size() == 1)
                    floats(&model_.vertices, 3);
                else if (word[1] == 'n')
                    floats(&model_.normals, 3);
                else if (word[1] == 't')
                    floats(&model_.texcoords, 2);
                else
                    model_.ok = false;
                skipLine();
            } else if (word[0] == 'f') {
                face();
            } else if (word[0] == 'g') {
                while (blank(text_[at_]))
                    ++at_;
                size_t end = text_.find('\n', at_);
                // Blanks are trimmed at both ends and kept inside: "g  b c " names the group "b
                // c".
                size_t last = end;
                while (last > at_ && blank(text_[last - 1]))
                    --last;
                std::string name = text_.substr(at_, last - at_);
                at_ = end;
                group(name.empty() ? "default" : name.c_str());
            } else {
                skipLine();
            }
        }
        // Indices are resolved once the whole file is read, because a face may name an entry that
        // a later line adds.
        resolveAll();
        return model_;
    }

  private:
    // A corner as the file gives it, with the entries read up to that point. Negative numbers
    // count back from there, so the totals at the end of the file would give the wrong entry.
    struct Written {
        long long v, t, n;
        unsigned vSoFar, tSoFar, nSoFar;
    };
    enum Form { P, PT, PN, PTN };

    // Crosses newlines, which is how a face can go on over several lines.
    bool skipSpace()
    {
        while (at_ < text_.size() && space(text_[at_]))
            ++at_;
        return at_ < text_.size();
    }
    void skipLine() { at_ = text_.find('\n', at_); }

    // A name seen before makes its group current again without moving it. A new one goes to the
    // head of the list, where the model's list has its newest group.
    void group(const char* name)
    {
        for (size_t i = 0; i < model_.groups.size(); ++i)
            if (model_.groups[i].name == name) {
                current_ = i;
                return;
            }
        model_.groups.insert(model_.groups.begin(), RefGroup{name, {}});
        current_ = 0;
    }
    RefGroup& currentGroup() { return model_.groups[current_]; }

    // Up to width floats on the current line, as strtof reads them; the
    // entry is added whatever the line holds.
    void floats(std::vector<float>* array, int width)
    {
        size_t first = array->size();
        // Filled with zeros first, so "v 1 2" gives 1 2 0.
        array->resize(first + width, 0.0f);
        for (int i = 0; i < width; ++i) {
            while (blank(text_[at_]))
                ++at_;
            size_t end = at_;
            while (!space(text_[end]))
                ++end;
            std::string token = text_.substr(at_, end - at_);
            char* stop = nullptr;
            float value = strtof(token.c_str(), &stop);
            if (stop == token.c_str())
                return;
            (*array)[first + i] = value;
            // Moves on by what strtof used, not by the whole word, so "1.2.3" reads as 1.2 and
            // then .3. At the end of the line the word is empty, strtof converts nothing and the
            // loop ends, so values are not taken from the next line.
            at_ += size_t(stop - token.c_str());
        }
    }

    bool integer(size_t* p, long long* value)
    {
        // Works on a copy, so the caller's position stays where it was when no digit follows, as
        // with "+-1".
        size_t q = *p;
        bool negative = text_[q] == '-';
        if (text_[q] == '-' || text_[q] == '+')
            ++q;
        if (!isdigit(static_cast<unsigned char>(text_[q])))
            return false;
        unsigned long long magnitude = 0;
        for (; isdigit(static_cast<unsigned char>(text_[q])); ++q)
            magnitude = std::min<unsigned long long>(magnitude * 10 + unsigned(text_[q] - '0'),
                                                     (1ull << 62));
        *value = negative ? -(long long)magnitude : (long long)magnitude;
        *p = q;
        return true;
    }

    // One corner in the form's pattern; returns how many numbers it read.
    int corner(size_t* p, Form form, Written* w)
    {
        // Fields that are not read keep their old values. As face() passes the same Written for
        // each corner, a corner that lacks a number takes it from the one before: in the form
        // v/t/n, "2" after "1/5/6" means 2/5/6.
        if (!integer(p, &w->v))
            return 0;
        if (form == P || text_[*p] != '/')
            return 1;
        ++*p;
        if (form == PN) {
            if (text_[*p] != '/')
                return 1;
            ++*p;
            return integer(p, &w->n) ? 2 : 1;
        }
        if (!integer(p, &w->t))
            return 1;
        if (form == PT || text_[*p] != '/')
            return 2;
        ++*p;
        return integer(p, &w->n) ? 3 : 2;
    }

    // Decides whether a face goes on. The next word may be on a later line, so a line that starts
    // with a number is taken as more corners.
    bool startsNumber(size_t p) const
    {
        if (text_[p] == '-' || text_[p] == '+')
            ++p;
        return isdigit(static_cast<unsigned char>(text_[p]));
    }

    void face()
    {
        // Zeros stand for numbers not yet read. If the first corner lacks one that its form needs,
        // the 0 stays and resolve() refuses the file.
        Written w = {0, 0, 0, 0, 0, 0};
        Form form = P;
        auto stamp = [&] {
            w.vSoFar = unsigned(model_.vertices.size() / 3);
            w.tSoFar = unsigned(model_.texcoords.size() / 2);
            w.nSoFar = unsigned(model_.normals.size() / 3);
        };
        if (skipSpace()) {
            size_t end = at_;
            while (!space(text_[end]))
                ++end;
            std::string first = text_.substr(at_, end - at_);
            // The first corner sets the form for the whole face. It is tried as v/t/n on a copy,
            // so that the trial leaves nothing in w, and then read again in the form found: "1/2"
            // gives two numbers and so PT, while a "//" anywhere in the word means PN.
            Written probe = w;
            size_t p = at_;
            int numbers = corner(&p, PTN, &probe);
            form = first.find("//") != std::string::npos ? PN
                   : numbers == 3                        ? PTN
                   : numbers == 2                        ? PT
                                                         : P;
            p = at_;
            corner(&p, form, &w);
            // The rest of the first word is dropped. Later corners stop right after what they
            // read, so in "f 1 2-1" the "-1" is the third corner.
            at_ = end;
        }
        stamp();
        // The first corner stays and the other two move along: "f 3 2 1 1" gives (3, 2, 1) and (3,
        // 1, 1). One triangle is added even if the face has fewer than three corners, with the
        // last one read repeated.
        Written fan[3] = {w, w, w};
        for (int k = 1; k < 3; ++k) {
            if (skipSpace())
                corner(&at_, form, &w);
            stamp();
            fan[k] = w;
        }
        auto add = [&] {
            forms_.push_back(form);
            written_.push_back({fan[0], fan[1], fan[2]});
            // The group stores the position in written_. resolveAll() adds triangles in that same
            // order, so the number also fits the finished list.
            currentGroup().triangles.push_back(unsigned(written_.size() - 1));
        };
        add();
        while (skipSpace() && startsNumber(at_)) {
            corner(&at_, form, &w);
            stamp();
            fan[1] = fan[2];
            fan[2] = w;
            add();
        }
    }

    static bool resolve(long long written, unsigned soFar, size_t count, unsigned* index)
    {
        // With 8 entries so far, -1 becomes 8 and -8 becomes 1, while -9 becomes 0 and is refused.
        // A positive number is checked against the count for the whole file instead.
        long long resolved = written < 0 ? (long long)soFar + 1 + written : written;
        if (written == 0 || resolved < 1 || resolved > (long long)count)
            return false;
        *index = unsigned(resolved);
        return true;
    }

    void resolveAll()
    {
        size_t vertices = model_.vertices.size() / 3, texcoords = model_.texcoords.size() / 2,
               normals = model_.normals.size() / 3;
        for (size_t i = 0; i < written_.size(); ++i) {
            RefTriangle t = {};
            Form form = forms_[i];
            for (int k = 0; k < 3; ++k) {
                const Written& w = written_[i][k];
                if (!resolve(w.v, w.vSoFar, vertices, &t.v[k]) ||
                    ((form == PT || form == PTN) && !resolve(w.t, w.tSoFar, texcoords, &t.t[k])) ||
                    ((form == PN || form == PTN) && !resolve(w.n, w.nSoFar, normals, &t.n[k]))) {
                    // The triangles are incomplete from here on, which does no harm because
                    // compare() looks at them only when the file was accepted.
                    model_.ok = false;
                    return;
                }
            }
            model_.triangles.push_back(t);
        }
    }

    std::string text_;
    size_t at_ = 0;
    size_t current_ = 0;
    RefModel model_;
    std::vector<Form> forms_;
    std::vector<std::vector<Written>> written_;
};

// Random text in the reader's dialect, mostly well formed.
class Writer {
  public:
    // valid: every index names an entry, so that the whole file is read.
    Writer(unsigned seed, bool valid) : random_(seed), valid_(valid) {}

    std::string file(int lines)
    {
        // Starts with eight entries of each kind, so the plain indices 1 to 8 and the small
        // negative ones can be resolved from the first face on.
        std::string text;
        for (int i = 0; i < count_; ++i)
            text += "v 1 2 3\nvn 0 0 1\nvt 0.5 0.5\n";
        for (int i = 0; i < lines; ++i)
            text += line() + (chance(0.05) ? "\r\n" : "\n");
        if (chance(0.3))
            text += line(); // no newline at the end
        return text;
    }

  private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
    // Returns a reference into its argument. Callers pass a temporary list, so the string has to
    // be copied within the same statement.
    template <class T> const T& pick(const std::vector<T>& items)
    {
        return items[size_t(upTo(int(items.size()) - 1))];
    }
    std::string blanks()
    {
        // A " \r" between words is not followed by a newline, so it ends the line there: a face
        // goes on after it, while a vertex loses its remaining values.
        return chance(0.9) ? " " : pick<std::string>({"\t", "  ", " \r", "\v", "\f"});
    }

    std::string number()
    {
        // Mostly plain decimals. The list holds the cases where shortcuts go wrong: 16777217 is
        // 2^24 + 1 and has no exact float, 1e-46 becomes zero, 1e39 becomes infinity, and "3x" or
        // "1.2.3" stops in the middle of a word.
        if (chance(0.6)) {
            char text[32];
            snprintf(text, sizeof text, "%.*f", upTo(9),
                     std::uniform_real_distribution<double>(-50, 50)(random_));
            return text;
        }
        return pick<std::string>(
            {"+1.5",          "-0",       "1e3",        "-2.5E-3", "0x1p-2", "inf",
             "-nan",          "nan(7)",   ".5",         "5.",      "-",      "+-1",
             "1.2.3",         "16777217", "0.16777216", "3x",      "1e",     "123456789.125",
             "0.00000000001", "1e-46",    "1e39",       "00012.5"});
    }

    std::string index()
    {
        if (chance(0.97))
            return std::to_string(1 + upTo(count_ - 1));
        // These can be resolved in any generated file. The lists after it add indices that run
        // into other text, and numbers that get the file refused.
        if (valid_)
            return pick<std::string>({"-1", "-2", "+3", "0001", "000000000004"});
        if (chance(0.9))
            return pick<std::string>({"-1", "-2", "+3", "0001", "2-1", "3x", "000000000004"});
        return pick<std::string>({"0", "12345678901", "-99", ""});
    }

    // Forms 0 to 3 are the well-formed ones. Form 4 gives broken corners, and line() asks for it
    // only when valid_ is false.
    std::string corner(int form)
    {
        switch (form) {
        case 0:
            return index();
        case 1:
            return index() + "/" + index();
        case 2:
            return index() + "//" + index();
        case 3:
            return index() + "/" + index() + "/" + index();
        default:
            return pick<std::string>({"1/2/3/4", "1//2//3", "1/", "1//", "/1", "x", "1///2"});
        }
    }

    std::string line()
    {
        // About 35% entries, 45% faces, 8% groups and 6% lines to skip. The rest start with a
        // number: after a face they extend it, elsewhere they are skipped as an unknown word.
        double kind = std::uniform_real_distribution<double>(0, 1)(random_);
        if (kind < 0.35) {
            std::string text = pick<std::string>({"v", "v", "v", "vn", "vt", "vnx"});
            int values = chance(0.85) ? 3 : upTo(5);
            for (int i = 0; i < values; ++i)
                text += blanks() + number();
            return text;
        }
        if (kind < 0.8) {
            // A valid face has 3 to 5 corners, all in one form. Otherwise one in ten has 0 to 9
            // corners, and a corner may now and then take another form.
            int form = upTo(3), corners = valid_ || chance(0.9) ? 3 + upTo(2) : upTo(9);
            std::string text = chance(0.95) ? "f" : "fo";
            for (int i = 0; i < corners; ++i)
                text += blanks() + corner(valid_ || chance(0.93) ? form : upTo(4));
            return text + (chance(0.05) ? blanks() : "");
        }
        if (kind < 0.88)
            return pick<std::string>({"g", "g a", "g  b c ", "g a\t", "g default"});
        if (kind < 0.94)
            return pick<std::string>({"# f 1 2 3", "o thing", "s 1", "l 1 2", "", "  ", "\t"});
        return std::to_string(1 + upTo(count_ - 1)) + " " + corner(3); // a face goes on
    }

    std::mt19937 random_;
    bool valid_;
    int count_ = 8; // positions, normals and texture coordinates at the start
};

void expectSameModel(const TarnModel* model, const RefModel& ref)
{
    // The reader's arrays keep a spare entry at 0 so that indices can start at 1, hence the step
    // of width floats. memcmp compares bits, so equal NaNs match and -0 differs from 0, neither of
    // which == would give.
    auto sameFloats = [&](const float* got, unsigned count, const std::vector<float>& want,
                          int width, const char* what) {
        ASSERT_EQ(size_t(count) * width, want.size()) << what;
        if (count) {
            EXPECT_EQ(memcmp(got + width, want.data(), want.size() * sizeof(float)), 0) << what;
        }
    };
    sameFloats(model->vertices, model->vertexcount, ref.vertices, 3, "vertices");
    sameFloats(model->normals, model->normalcount, ref.normals, 3, "normals");
    sameFloats(model->texcoords, model->texcoordcount, ref.texcoords, 2, "texcoords");
    ASSERT_EQ(model->trianglecount, ref.triangles.size());
    for (unsigned i = 0; i < model->trianglecount; ++i) {
        const TarnTriangle& t = model->triangles[i];
        const RefTriangle& r = ref.triangles[i];
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(t.vertexidx[k], r.v[k]) << "triangle " << i;
            ASSERT_EQ(t.texcoordidx[k], r.t[k]) << "triangle " << i;
            ASSERT_EQ(t.normalidx[k], r.n[k]) << "triangle " << i;
        }
    }
    // Both lists are walked in step, so order matters as well as content. The check after the loop
    // catches extra groups at the end.
    const TarnGroup* group = model->groups;
    for (const RefGroup& want : ref.groups) {
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->name, want.name);
        EXPECT_EQ(
            std::vector<unsigned>(group->triangleidx, group->triangleidx + group->trianglecount),
            want.triangles)
            << want.name;
        group = group->next;
    }
    EXPECT_EQ(group, nullptr);
}

void compare(const std::string& text)
{
    TempDir dir;
    std::string path = dir.write("random.obj", text);
    RefModel ref = Reference(text).read();
    char error[512] = "";
    ModelPtr model(tarnTryReadOBJ(path.c_str(), error, sizeof error));
    // Both sides must agree on refusing a file as well as on reading it. The contents are compared
    // only if both accept it.
    ASSERT_EQ(bool(model), ref.ok) << error << "\n--- file:\n" << text;
    if (model)
        expectSameModel(model.get(), ref);
    // Covers the checks made inside expectSameModel(), whose own messages do not show the file
    // that caused them.
    if (testing::Test::HasFailure())
        FAIL() << "--- file:\n" << text;
}

} // namespace

TEST(ReadOBJReference, SmallRandomFiles)
{
    // Stops at the first seed that fails, so one fault does not print hundreds of files. The sizes
    // go from 1 to 40 random lines.
    for (unsigned seed = 1; seed <= 400 && !testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        compare(Writer(seed, false).file(1 + int(seed % 40)));
    }
}

// Lines that straddle the reader's block boundary, and a line longer than
// its buffer.
TEST(ReadOBJReference, FilesLargerThanTheReadBuffer)
{
    // Valid indices only, as one refused face would end the comparison before the later blocks
    // were checked.
    Writer writer(99, true);
    std::string text;
    // Grows past 5 * 2^19 bytes, or 2.5 MiB. The added newline keeps a last line without one from
    // running into the next piece.
    while (text.size() < (size_t(5) << 19))
        text += writer.file(50) + "\n";
    // A comment line of 3 MiB, with a face after it to show that reading picks up at the right
    // place.
    text += "# " + std::string(size_t(3) << 20, 'c') + "\nf 1 2 3\n";
    compare(text);
}
