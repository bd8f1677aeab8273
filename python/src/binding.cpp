// binding.cpp: the tarn library as the extension module tarn._tarn.
//
// The pure-Python package around it checks and converts the arguments;
// this layer still checks everything the library asserts on, so that no
// call can end the interpreter.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <tarn/tarn.h>

#include "common/groups.h"

#include <algorithm>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The model arrays that numpy views share.
enum Kind { POSITIONS, NORMALS, TEXCOORDS, FACETNORMS, COLORS, KINDS };

// Text from the library need not be valid UTF-8, file names above all. With surrogateescape a
// stray byte becomes a lone surrogate (0xFF turns into U+DCFF) instead of raising, and Python can
// turn it back into the same byte. Needs the GIL, since it builds a Python object.
py::str decode(const char* text)
{
    // Null is read as the empty string. Callers for which null means "none" must test for it
    // first, as names() does for mtllib.
    if (!text)
        text = "";
    PyObject* object =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strlen(text)), "surrogateescape");
    if (!object)
        throw py::error_already_set();
    // PyUnicode_DecodeUTF8 returns a new reference; steal takes it over, where borrow would add a
    // second one and leak the string.
    return py::reinterpret_steal<py::str>(object);
}

// Gathers a library call's messages as plain C++ strings. The address of a Warnings goes to the
// library as the user pointer beside collect, so the object has to outlive the call; toList()
// makes Python strings of the lines once the GIL is held again.
struct Warnings {
    std::vector<std::string> lines;
    static void collect(void* user, const char* message)
    {
        // Called while the GIL is released: no Python here.
        static_cast<Warnings*>(user)->lines.emplace_back(message ? message : "");
    }
};

// Call with the GIL held, after the library call that filled lines has returned.
py::list toList(const std::vector<std::string>& lines)
{
    py::list list;
    for (const std::string& line : lines)
        list.append(decode(line.c_str()));
    return list;
}

// A path for the library, which takes it as a C string; what names it in
// the message.
std::string checkedPath(const std::string& path, const char* what = "path")
{
    // The library sees the path through c_str(), which stops at the first NUL: "a.obj\0x" would
    // quietly name the file "a.obj". Refusing it here keeps the path that was asked for and the
    // path that is used the same.
    if (path.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " holds a NUL byte");
    return path;
}

// Runs write(error, size), a writer called with options, without the GIL,
// the warnings collected: (written, error, warnings).
template <typename Options, typename Write> py::tuple writeWith(Options& options, Write write)
{
    // The options point at this local, and error is a local too, so both are valid until writeWith
    // returns and no longer. Whatever warning callback the caller had set in options is replaced.
    Warnings warnings;
    options.warning = &Warnings::collect;
    options.warninguser = &warnings;
    char error[1024] = "";
    int ok;
    {
        // The inner block bounds the time without the GIL: it is taken back at the closing brace,
        // before decode() and toList() create Python objects.
        py::gil_scoped_release release;
        ok = write(error, sizeof error);
    }
    return py::make_tuple(ok != 0, decode(error), toList(warnings.lines));
}

// Where a material holds its texture maps, in the library's order.
inline TarnTextureMap** mapSlot(TarnMaterial& m, const TarnMapField& field)
{
    // The offset counts bytes from the start of the record, hence the step through char*. The
    // result is the address of the pointer member, not the map itself, so callers can both read it
    // and store another map there, as restore() does.
    return reinterpret_cast<TarnTextureMap**>(reinterpret_cast<char*>(&m) + field.offset);
}

inline const TarnMapField* mapFields()
{
    // The count is dropped: callers index the table with 0 to TARN_TEXTURE_MAPS - 1, and
    // textureMap() checks an index that comes from Python against that bound.
    unsigned int count;
    return tarnMapFields(&count);
}

// A write group (tarnNewWriteGroup): the conversions given it hold their
// files until commit syncs and places them together. Its lock keeps a
// group to one thread at a time, as the library asks.
class WriteGroup {
  public:
    WriteGroup() : group_(tarnNewWriteGroup())
    {
        if (!group_)
            throw std::bad_alloc();
    }
    // Runs when Python drops the object, whether or not commit() was called.
    ~WriteGroup() { tarnFreeWriteGroup(group_); }
    // A copy would hold the same handle, and the second destructor would free the group again.
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // The files that could not be placed: (write, path, message) each.
    py::list commit()
    {
        // The failures are gathered as C++ values, because the callback below runs while the GIL
        // is released and may not create Python objects.
        std::vector<std::tuple<unsigned int, std::string, std::string>> failed;
        {
            // The GIL goes first and the lock is taken second, so that waiting for a conversion in
            // the same group does not stop other Python threads. Destruction runs the other way
            // round: the lock is given up before the GIL is awaited.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> held(mutex_);
            tarnCommitWriteGroup(
                group_,
                [](void* user, unsigned int write, const char* path, const char* message) {
                    // The lambda captures nothing, which lets it convert to a C function pointer;
                    // the vector reaches it through the user pointer. path and message are copied
                    // into strings here.
                    static_cast<decltype(failed)*>(user)->emplace_back(write, path, message);
                },
                &failed);
        }
        // From here on the GIL is held again, so the strings can be decoded. An empty list means
        // that the callback reported nothing.
        py::list result;
        for (const auto& [write, path, message] : failed)
            result.append(py::make_tuple(write, decode(path.c_str()), decode(message.c_str())));
        return result;
    }

    // Whoever passes the handle to the library must hold mutex() during the call, as convert()
    // does.
    TarnWriteGroup* handle() { return group_; }
    std::mutex& mutex() { return mutex_; }

  private:
    TarnWriteGroup* group_;
    std::mutex mutex_;
};

// Owns one TarnModel and guards it with a mutex, since several operations run without the GIL. The
// public methods that touch the model take lock() themselves, apart from faceNormals(), heldMode()
// and textureMap(), which, like the private helpers, expect the caller to hold it. The mutex is
// not recursive, so a method that holds the lock must not call one that takes it.
class Model {
  public:
    explicit Model(TarnModel* model) : model_(model) {}
    // Copying would leave two objects freeing one model.
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    ~Model()
    {
        // Arrays that views share belong to their capsules now.
        for (int kind = 0; kind < KINDS; ++kind)
            if (held_[kind])
                *slot(static_cast<Kind>(kind)) = nullptr;
        // The slots set to null above keep this from freeing blocks that numpy arrays may still
        // read. The members are destroyed after this body: that drops the references in held_, and
        // each capsule frees its block once the last view of it is gone.
        tarnFreeModel(model_);
    }

    // Takes the model's lock; waits for it without holding the GIL, so that
    // an operation running without the GIL can finish.
    std::unique_lock<std::mutex> lock()
    {
        // The uncontended case costs no release of the GIL; only a failed try goes on to the
        // blocking wait.
        std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
        if (!guard.owns_lock()) {
            // Waiting with the GIL held could deadlock: the thread that has the mutex may be at
            // the end of its own release block, needing the GIL back before it can finish and
            // unlock.
            py::gil_scoped_release release;
            guard.lock();
        }
        return guard;
    }

    // Gives a numpy array over the model's own memory, without a copy, or None when the model has
    // no such array. Writing to the array therefore changes the model. The view stays valid after
    // the model is gone, because the capsule, not the model, then owns the block.
    py::object view(Kind kind)
    {
        auto guard = lock();
        float* data = *slot(kind);
        if (!data)
            return py::none();
        // One block gets one capsule. Views of the same block share it, since a second capsule
        // would free the memory twice. A slot that has come to point at another block gets a
        // capsule of its own.
        if (!held_[kind] || heldData_[kind] != data) {
            held_[kind] = py::capsule(data, [](void* block) { free(block); });
            heldData_[kind] = data;
        }
        // The library's arrays are 1-based, with an unused entry 0, so the view starts one row in.
        // For positions that is data + 3 floats, with strides of 12 bytes per row and 4 per
        // number; for texture coordinates data + 2, with strides of 8 and 4.
        const py::ssize_t width = kind == TEXCOORDS ? 2 : 3;
        const py::ssize_t rows = count(kind);
        return py::array_t<float>({rows, width},
                                  {width * static_cast<py::ssize_t>(sizeof(float)),
                                   static_cast<py::ssize_t>(sizeof(float))},
                                  data + width, held_[kind]);
    }

    // Copies of the 1-based corner indices as 0-based int32 (-1: none).
    py::array_t<int32_t> corners(int which)
    {
        // Held until the copy is done, so that the triangles cannot be changed by another method
        // halfway.
        auto guard = lock();
        const size_t count = model_->trianglecount;
        py::array_t<int32_t> result({static_cast<py::ssize_t>(count), py::ssize_t(3)});
        int32_t* out = result.mutable_data();
        const TarnTriangle* triangles = model_->triangles;
        for (size_t t = 0; t < count; ++t) {
            // The value of which is 0 for positions, 1 for normals, and anything else reads as
            // texture coordinates; the binding lets through 0 to 2.
            const unsigned int* index = which == 0   ? triangles[t].vertexidx
                                        : which == 1 ? triangles[t].normalidx
                                                     : triangles[t].texcoordidx;
            // Index 1 becomes 0, and 0, which stands for no normal or texture coordinate, becomes
            // -1. The conversion to a signed type comes before the subtraction, so 0 does not wrap
            // to a huge number.
            for (int c = 0; c < 3; ++c)
                out[3 * t + c] = static_cast<int32_t>(index[c]) - 1;
        }
        return result;
    }

    // Copies of the polylines (which 0) or points (1) as (first, count,
    // material, group) rows, or of their corners' positions (2) or texture
    // coordinates (3) as 0-based int32 (-1: none).
    py::array_t<int32_t> elements(int which)
    {
        auto guard = lock();
        // The corner arrays are flat, shared by lines and points; a record's first and count pick
        // its run out of them.
        if (which >= 2) {
            // The position array decides whether there are corners at all. Without it the result
            // is empty, whatever the count field says.
            const size_t count = model_->elementvertices ? model_->elementcornercount : 0;
            const unsigned int* kept =
                which == 2 ? model_->elementvertices : model_->elementtexcoords;
            py::array_t<int32_t> result(static_cast<py::ssize_t>(count));
            int32_t* out = result.mutable_data();
            // A model with element corners but no texture coordinates for them still gets a
            // full-length array, filled with -1, so that results 2 and 3 have the same length.
            for (size_t c = 0; c < count; ++c)
                out[c] = kept ? static_cast<int32_t>(kept[c]) - 1 : -1;
            return result;
        }
        const TarnElement* records = which == 0 ? model_->lines : model_->points;
        // A null record array counts as no rows, and counts() reports it the same way.
        const size_t count = !records ? 0 : which == 0 ? model_->linecount : model_->pointcount;
        py::array_t<int32_t> result({static_cast<py::ssize_t>(count), py::ssize_t(4)});
        int32_t* out = result.mutable_data();
        for (size_t i = 0; i < count; ++i) {
            const TarnElement& e = records[i];
            // This order is the column order of the result. first is an offset into the corner
            // arrays and already 0-based, so nothing is subtracted here.
            const unsigned int fields[4] = {e.first, e.count, e.material, e.group};
            for (int k = 0; k < 4; ++k)
                out[4 * i + k] = static_cast<int32_t>(fields[k]);
        }
        return result;
    }

    // One number per triangle: for which 0 its material, for anything else its smoothing value.
    // Both are passed on as they are, without the shift by one that corner indices get.
    py::array_t<int32_t> ints(int which)
    {
        auto guard = lock();
        const size_t count = model_->trianglecount;
        py::array_t<int32_t> result(static_cast<py::ssize_t>(count));
        int32_t* out = result.mutable_data();
        // Starts as zeros, and those are the answer when the model keeps no smoothing array: every
        // triangle then reports 0.
        std::vector<unsigned int> values(count);
        if (which == 0)
            tarnTriangleMaterials(model_, values.data());
        else if (model_->trianglesmoothing)
            std::copy_n(model_->trianglesmoothing, count, values.begin());
        for (size_t t = 0; t < count; ++t)
            out[t] = static_cast<int32_t>(values[t]);
        return result;
    }

    // The counts leave out the unused entry 0 of the 1-based arrays, so they equal the row counts
    // of the matching views.
    py::dict counts()
    {
        auto guard = lock();
        py::dict result;
        result["positions"] = model_->vertexcount;
        result["normals"] = model_->normalcount;
        result["texcoords"] = model_->texcoordcount;
        result["facet_normals"] = model_->facetnormcount;
        result["triangles"] = model_->trianglecount;
        // Tested against the array, not just the count, so that the number agrees with the rows
        // elements() returns.
        result["lines"] = model_->lines ? model_->linecount : 0;
        result["points"] = model_->points ? model_->pointcount : 0;
        result["materials"] = model_->materialcount;
        result["groups"] = model_->groupcount;
        return result;
    }

    // The strings are decoded copies, so later changes such as setLibrary() do not show in a
    // dictionary already returned.
    py::dict names()
    {
        auto guard = lock();
        py::dict result;
        result["path"] = decode(model_->path);
        result["mtllib"] = model_->mtllib ? py::object(decode(model_->mtllib)) : py::none();
        py::list libraries;
        // The null test sits in the loop condition, so a model without the array gives an empty
        // list and not None.
        for (unsigned int i = 0; model_->mtllibs && i < model_->mtllibcount; ++i)
            libraries.append(decode(model_->mtllibs[i]));
        result["mtllibs"] = libraries;
        return result;
    }

    // The library that writing names in the OBJ file and writes beside it.
    void setLibrary(const std::string& name)
    {
        auto guard = lock();
        // The copy is made before the old name is released, so running out of memory leaves the
        // model as it was. strdup is used because the model's strings are released with free().
        char* copy = strdup(name.c_str());
        if (!copy)
            throw std::bad_alloc();
        free(model_->mtllib);
        model_->mtllib = copy;
    }

    // The map, or null when the material has none.
    TarnTextureMap* textureMap(unsigned int material, int which)
    {
        // This check covers both callers, textureMapPath() and setTextureMapFile(), whose numbers
        // come straight from Python. The caller must hold the lock, and must go on holding it
        // while it uses the pointer returned.
        if (!model_->materials || material >= model_->materialcount || which < 0 ||
            which >= TARN_TEXTURE_MAPS)
            throw py::index_error("no such material or texture map");
        return *mapSlot(model_->materials[material], mapFields()[which]);
    }

    // The file to open for a map, as tarnTextureMapPath finds it; None
    // without one.
    py::object textureMapPath(unsigned int material, int which)
    {
        auto guard = lock();
        TarnTextureMap* map = textureMap(material, which);
        if (!map || !map->file)
            return py::none();
        // The path comes back as a block of its own that this method has to free. It is decoded
        // first, since the Python string is a copy.
        char* path = tarnTextureMapPath(model_, &model_->materials[material], map);
        if (!path)
            throw std::bad_alloc();
        py::str result = decode(path);
        free(path);
        // The move turns the str into the declared object type without touching the reference
        // count.
        return std::move(result);
    }

    void setTextureMapFile(unsigned int material, int which, const std::string& file)
    {
        auto guard = lock();
        // Only a map that exists and names a file can be changed. Nothing is created for a
        // material without one, and the map's other settings stay as they are.
        TarnTextureMap* map = textureMap(material, which);
        if (!map || !map->file)
            throw py::value_error("the material has no such texture map");
        char* copy = strdup(file.c_str());
        if (!copy)
            throw std::bad_alloc();
        // As in setLibrary(), the old string goes only after the new one is safely copied.
        free(map->file);
        map->file = copy;
    }

    // The groups in the order the file gave them.
    py::list groups()
    {
        auto guard = lock();
        // Each entry is (name, triangle indices, material). Triangle indices are 0-based in the
        // library already, unlike corner indices, so they are copied without subtracting one.
        py::list result;
        for (const TarnGroup* group : tarn::groupsInFileOrder(model_)) {
            py::array_t<int32_t> triangles(static_cast<py::ssize_t>(group->trianglecount));
            int32_t* out = triangles.mutable_data();
            for (unsigned int i = 0; i < group->trianglecount; ++i)
                out[i] = static_cast<int32_t>(group->triangleidx[i]);
            result.append(py::make_tuple(decode(group->name), triangles, group->material));
        }
        return result;
    }

    py::list materials()
    {
        auto guard = lock();
        py::list result;
        // A model may have no material array; the result is then an empty list. A triangle's
        // material number, as ints(0) gives it, is a position in this list.
        for (unsigned int i = 0; model_->materials && i < model_->materialcount; ++i)
            result.append(material(model_->materials[i]));
        return result;
    }

    py::tuple extents()
    {
        auto guard = lock();
        float dimensions[3] = {0, 0, 0};
        tarnExtents(model_, dimensions);
        return py::make_tuple(dimensions[0], dimensions[1], dimensions[2]);
    }

    float unitize()
    {
        // There is no detach here, nor in scale() and translate(): earlier views go on sharing the
        // model's block after the call.
        auto guard = lock();
        return tarnFitUnitCube(model_);
    }

    void scale(float factor)
    {
        auto guard = lock();
        tarnScaleBy(model_, factor);
    }

    void translate(float x, float y, float z)
    {
        auto guard = lock();
        const float offset[3] = {x, y, z};
        tarnTranslateBy(model_, offset);
    }

    void reverseWinding()
    {
        auto guard = lock();
        // Runs with both the lock and the GIL held. The corner indices Python got from corners()
        // earlier are copies, so they keep the former order.
        tarnFlipWinding(model_);
    }

    void facetNormals()
    {
        auto guard = lock();
        // The library replaces the facet normals array. Detaching first leaves the old block to
        // the views; otherwise it would be released while a numpy array still points into it.
        detach(FACETNORMS);
        // Read by heldMode(): from now until the next vertexNormals(), a write without a chosen
        // mode asks for facet normals and not for smooth ones.
        flatLast_ = true;
        if (!faceNormals())
            throw std::bad_alloc();
    }

    // Returns false when memory runs out. The caller must hold the lock and the GIL, and must have
    // detached FACETNORMS; the lock alone protects the model while the GIL is released here.
    bool faceNormals()
    {
        py::gil_scoped_release release;
        return tarnFaceNormalsWithOptions(model_, &quiet_) != 0;
    }

    // Returns the warnings, one per kind.
    py::list vertexNormals(float angle)
    {
        auto guard = lock();
        // Vertex normals are made from facet normals, so those are computed first when missing.
        // Ones that are present are used as they stand. flatLast_ is not set for this, as the
        // facet normals are just a step on the way.
        if (!model_->facetnorms) {
            detach(FACETNORMS);
            if (!faceNormals())
                throw std::bad_alloc();
        }
        // Must come before the call below, while normalcount still gives the size of the array to
        // copy.
        detach(NORMALS);
        flatLast_ = false;
        Warnings warnings;
        TarnProcessOptions options = tarnDefaultProcessOptions();
        options.warning = &Warnings::collect;
        options.warninguser = &warnings;
        int made;
        {
            // Another thread may run Python meanwhile, even on this model: its call then waits in
            // lock() until this one is through.
            py::gil_scoped_release release;
            made = tarnVertexNormalsWithOptions(model_, angle, &options);
        }
        if (!made)
            throw std::bad_alloc();
        return toList(warnings.lines);
    }

    void linearTexcoords()
    {
        auto guard = lock();
        // Needed before the call for the same reason as in the other makers of arrays: existing
        // views keep the old coordinates and do not follow the new ones.
        detach(TEXCOORDS);
        if (!tarnPlanarTexCoordsWithOptions(model_, &quiet_))
            throw std::bad_alloc();
    }

    void spheremapTexcoords()
    {
        auto guard = lock();
        // Tested before the detach, so that the error leaves the model and its views untouched.
        // Facet normals do not count here.
        if (!model_->normals)
            throw py::value_error("spheremap_texcoords() needs vertex normals: "
                                  "call compute_vertex_normals() first");
        detach(TEXCOORDS);
        if (!tarnSphereTexCoordsWithOptions(model_, &quiet_))
            throw std::bad_alloc();
    }

    unsigned int weld(float epsilon)
    {
        auto guard = lock();
        // Both arrays have one row per position, so both go when positions merge. They are
        // detached before the call because detach() sizes its copy by vertexcount, which the weld
        // lowers.
        detach(POSITIONS);
        detach(COLORS);
        int welded;
        {
            py::gil_scoped_release release;
            welded = tarnMergeVerticesWithOptions(model_, epsilon, &quiet_);
        }
        if (!welded)
            throw std::bad_alloc();
        // The number of positions left, not the number removed. Views taken before still show the
        // old rows; a new view() is needed to see the welded ones.
        return model_->vertexcount;
    }

    // What `tarn convert` writes without --write: every bit the model can
    // serve, the facet normals when they were computed after the vertex
    // normals.
    unsigned int heldMode()
    {
        // These are the bits asked for; tarnServableMode cuts them down to what the model can
        // serve. With flatLast_ set, smooth normals are not asked for, so vertex normals still in
        // the model do not win over the newer facet normals.
        const unsigned int normals = flatLast_ ? MODEL_FLAT : MODEL_FLAT | MODEL_SMOOTH;
        return tarnServableMode(model_, normals | MODEL_TEXTURE | MODEL_MATERIAL, TARN_FOR_WRITING,
                                nullptr);
    }

    unsigned int defaultMode()
    {
        // A locking wrapper for Python. writeOBJ() and writeGLTF() call heldMode() directly,
        // because they hold the lock already and taking it twice would block for ever.
        auto guard = lock();
        return heldMode();
    }

    // mode: none writes what the model holds.
    py::tuple writeOBJ(const std::string& path, std::optional<unsigned int> chosen, bool shortest,
                       bool exact)
    {
        auto guard = lock();
        // Worked out under the same lock as the writing, so the mode fits the model that is
        // written. An explicit 0 is a chosen mode and is passed on, unlike None.
        const unsigned int mode = chosen ? *chosen : heldMode();
        TarnWriteOptions options = tarnDefaultWriteOptions();
        options.shortestfloats = shortest;
        options.exact = exact;
        // Capturing by reference is fine because writeWith() calls the lambda before it returns.
        // The model's lock stays held throughout, while the GIL is released.
        return writeWith(options, [&](char* error, size_t size) {
            return tarnWriteOBJWithOptions(model_, path.c_str(), mode, &options, error, size);
        });
    }

    // As writeOBJ, as a glTF 2.0 asset: .glb, or .gltf with its files beside it.
    py::tuple writeGLTF(const std::string& path, std::optional<unsigned int> chosen, bool embed,
                        bool fileOrder)
    {
        auto guard = lock();
        TarnGLTFOptions options = tarnDefaultGLTFOptions();
        // The glTF writer takes the mode inside its options, where the OBJ writer takes it as an
        // argument.
        options.mode = chosen ? *chosen : heldMode();
        options.embed = embed;
        options.fileorder = fileOrder;
        return writeWith(options, [&](char* error, size_t size) {
            return tarnWriteGLTF(model_, path.c_str(), &options, error, size);
        });
    }

    // tarnConvertModel: the operations ((name, value or None) pairs), the
    // data to write and the writing; returns (ok, error, warnings, images),
    // each image (path, target, size, modification time in ns) as it stood
    // before the writing (size and time None when it is gone).
    py::tuple convert(const std::string& input, const std::string& output,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& steps,
                      std::optional<std::string> write, bool strict, bool embed, bool fileOrder,
                      int textures, std::optional<std::string> imagesFrom,
                      std::optional<std::string> imagesTo, bool replaceImages,
                      WriteGroup* group = nullptr)
    {
        for (const std::string* text : {&input, &output})
            if (text->find('\0') != std::string::npos)
                throw py::value_error("path holds a NUL byte");
        // Relies on RELATIVE and NONE being the lowest and highest of the texture modes. A mode
        // added outside that range would be refused here.
        if (textures < TARN_TEXTURES_RELATIVE || textures > TARN_TEXTURES_NONE)
            throw py::value_error("no such texture mode");
        // Holds name and value pointers in turn: steps ("scale", "2") and ("weld", None) give four
        // entries, the last one null. The pointers lead into the strings of steps, which the
        // caller keeps alive through the call.
        std::vector<const char*> pairs;
        for (const auto& step : steps) {
            if (step.first.find('\0') != std::string::npos ||
                (step.second && step.second->find('\0') != std::string::npos))
                throw py::value_error("an operation holds a NUL byte");
            pairs.push_back(step.first.c_str());
            pairs.push_back(step.second ? step.second->c_str() : nullptr);
        }
        auto guard = lock();
        // The operations may replace any of the arrays, so all the shared ones are detached
        // beforehand. For an array without views this costs nothing.
        for (int kind = 0; kind < KINDS; ++kind)
            detach(static_cast<Kind>(kind));
        // The library has one user pointer for both callbacks, so the warnings and the images
        // travel together in one object.
        struct Collected {
            Warnings warnings;
            std::vector<std::tuple<std::string, std::string, bool, long long, long long>> images;
        } collected;
        TarnConvertOptions options = tarnDefaultConvertOptions();
        options.operations = pairs.data();
        // Counts the operations, not the pointers: half the length of pairs.
        options.operationcount = static_cast<unsigned int>(steps.size());
        // Null passes on that no list was given. The strings are parameters of this method, so
        // their c_str() pointers last until it returns.
        options.write = write ? write->c_str() : nullptr;
        options.strict = strict;
        options.embed = embed;
        options.fileorder = fileOrder;
        options.textures = textures;
        options.imagesfrom = imagesFrom ? imagesFrom->c_str() : nullptr;
        options.imagesto = imagesTo ? imagesTo->c_str() : nullptr;
        options.replaceimages = replaceImages;
        options.warning = [](void* user, const char* message) {
            Warnings::collect(&static_cast<Collected*>(user)->warnings, message);
        };
        // Called while the GIL is released, so the facts about the image are kept as C++ values
        // and turned into Python objects afterwards.
        options.image = [](void* user, const char* image, const char* target) {
            struct stat found;
            // A failed stat is not an error here: the flag records it, and size and time become
            // None below, so that they cannot be mistaken for a real size of 0.
            bool there = stat(image, &found) == 0;
            // The time joins seconds and nanoseconds in one integer: 5 s and 20 ns give
            // 5000000020. The LL constant makes the product 64 bits wide.
            static_cast<Collected*>(user)->images.emplace_back(
                image, target, there, there ? static_cast<long long>(found.st_size) : 0,
                there ? found.st_mtim.tv_sec * 1000000000LL + found.st_mtim.tv_nsec : 0);
        };
        options.user = &collected;
        options.group = group ? group->handle() : nullptr;
        char error[1024] = "";
        int ok;
        {
            py::gil_scoped_release release;
            // Declared after the GIL release, and so destroyed before the GIL is taken back.
            // Without a group it stays empty and locks nothing.
            std::unique_lock<std::mutex> joined;
            // The order is the model's lock first, then the group's. commit() takes the group's
            // lock alone, so the two cannot wait for each other in a circle. Other code that needs
            // both must keep this order.
            if (group)
                joined = std::unique_lock<std::mutex>(group->mutex());
            ok = tarnConvertModel(model_, input.c_str(), output.c_str(), &options, error,
                                  sizeof error);
        }
        py::list images;
        for (const auto& [image, target, there, size, time] : collected.images)
            images.append(py::make_tuple(decode(image.c_str()), decode(target.c_str()),
                                         there ? py::object(py::int_(size)) : py::none(),
                                         there ? py::object(py::int_(time)) : py::none()));
        // The warnings and images come back even when ok is false.
        return py::make_tuple(ok != 0, decode(error), toList(collected.warnings.lines), images);
    }

    py::bytes save();
    static Model* restore(const std::string& state);

  private:
    // Returns the address of the model's pointer, so that callers can replace the array as well as
    // read it. COLORS is the default case.
    float** slot(Kind kind)
    {
        switch (kind) {
        case POSITIONS:
            return &model_->vertices;
        case NORMALS:
            return &model_->normals;
        case TEXCOORDS:
            return &model_->texcoords;
        case FACETNORMS:
            return &model_->facetnorms;
        default:
            return &model_->colors;
        }
    }

    // Rows without the unused entry 0. Positions and colors share the default case, as there is
    // one color per position. A new kind needs a case here, in slot(), and wherever the width of 2
    // or 3 is chosen.
    size_t count(Kind kind) const
    {
        switch (kind) {
        case NORMALS:
            return model_->normalcount;
        case TEXCOORDS:
            return model_->texcoordcount;
        case FACETNORMS:
            return model_->facetnormcount;
        default:
            return model_->vertexcount;
        }
    }

    // Before the library replaces (and releases) an array that views share,
    // the views keep the old block and the model gets a copy to release.
    void detach(Kind kind)
    {
        // No capsule means no view ever took this block, so the model still owns it and the
        // library may release it itself.
        if (!held_[kind])
            return;
        float** data = slot(kind);
        // The copy takes in the unused entry 0. Eight positions make (8 + 1) * 3 * 4 = 108 bytes.
        // count() must still describe the old array, so detach has to come before any call that
        // changes the counts.
        const size_t bytes = (count(kind) + 1) * (kind == TEXCOORDS ? 2 : 3) * sizeof(float);
        float* copy = static_cast<float*>(malloc(bytes));
        // Thrown before anything is changed: the model and the views go on sharing the old block.
        if (!copy)
            throw std::bad_alloc();
        memcpy(copy, *data, bytes);
        *data = copy;
        // Dropping the reference frees the old block at once if no view is left, hence only after
        // the memcpy. It also needs the GIL, so detach must not be called inside a release block.
        held_[kind] = py::object();
        heldData_[kind] = nullptr;
    }

    static py::dict map(const TarnTextureMap& map)
    {
        py::dict result;
        result["file"] = decode(map.file);
        result["offset"] = py::make_tuple(map.offset[0], map.offset[1], map.offset[2]);
        result["scale"] = py::make_tuple(map.scale[0], map.scale[1], map.scale[2]);
        result["turbulence"] =
            py::make_tuple(map.turbulence[0], map.turbulence[1], map.turbulence[2]);
        result["bump_multiplier"] = map.bumpmultiplier;
        result["boost"] = map.boost;
        result["base"] = map.base;
        result["gain"] = map.gain;
        result["resolution"] = map.resolution;
        result["clamp"] = map.clamp != 0;
        result["blend_u"] = map.blendu != 0;
        result["blend_v"] = map.blendv != 0;
        result["color_correction"] = map.colorcorrection != 0;
        // Makes a one-character C string of the channel letter. A channel of 0 means that none was
        // given and is reported as None.
        const char channel[2] = {map.channel, 0};
        result["channel"] = map.channel ? py::object(decode(channel)) : py::none();
        result["type"] = map.type ? py::object(decode(map.type)) : py::none();
        result["set_options"] = map.setoptions;
        return result;
    }

    static py::tuple four(const float* v) { return py::make_tuple(v[0], v[1], v[2], v[3]); }

    // Copies everything into Python values, so the dictionary does not follow later changes to the
    // material. Called by materials(), which holds the lock.
    py::dict material(const TarnMaterial& m)
    {
        py::dict result;
        result["name"] = decode(m.name);
        result["diffuse"] = four(m.diffuse);
        result["ambient"] = four(m.ambient);
        result["specular"] = four(m.specular);
        result["emissive"] = four(m.emissive);
        result["shininess"] = m.shininess;
        result["transmission"] = py::make_tuple(m.optics.transmission[0], m.optics.transmission[1],
                                                m.optics.transmission[2]);
        result["refraction"] = m.optics.refraction;
        result["opacity"] = m.optics.opacity;
        result["illum"] = m.optics.illum;
        result["roughness"] = m.pbr.roughness;
        result["metallic"] = m.pbr.metallic;
        result["sheen"] = m.pbr.sheen;
        result["clearcoat"] = m.pbr.clearcoat;
        result["clearcoat_roughness"] = m.pbr.clearcoatroughness;
        result["anisotropy"] = m.pbr.anisotropy;
        result["anisotropy_rotation"] = m.pbr.anisotropyrotation;
        result["set_fields"] = m.setfields;
        result["library"] = m.library ? py::object(decode(m.library)) : py::none();
        unsigned int count;
        const TarnMapField* fields = tarnMapFields(&count);
        // Every map the library knows gets a key, named by its field table, with None when the
        // material has no such map or the map names no file. Python code can thus look up a key
        // without testing whether it is there.
        for (unsigned int i = 0; i < count; ++i) {
            const TarnTextureMap* found = tarnMaterialMap(&m, &fields[i]);
            if (found && found->file)
                result[fields[i].name] = map(*found);
            else
                result[fields[i].name] = py::none();
        }
        return result;
    }

    // Owned: freed in the destructor, and not null in the code that makes a Model here.
    TarnModel* model_;
    bool flatLast_ = false; // facet normals computed after the vertex normals
    // For the operations whose only trouble is memory running out, which
    // they return and which is raised as MemoryError: no line to print.
    const TarnProcessOptions quiet_ = [] {
        // The callback does nothing. It is set once when the object is made and only read after
        // that.
        TarnProcessOptions options = tarnDefaultProcessOptions();
        options.warning = [](void*, const char*) {};
        return options;
    }();
    // Guards the model, flatLast_, held_ and heldData_. The GIL alone is not enough, because it is
    // released during the long operations.
    std::mutex mutex_;
    py::object held_[KINDS]; // null: the model owns the array
    // The block that the capsule in held_ was made for. view() compares it with the model's
    // pointer to tell whether that capsule still fits.
    float* heldData_[KINDS] = {};
};

// Lets a unique_ptr release a whole model, so that a throw in the middle of restore() or
// fromArrays() frees what was built so far.
struct FreeModel {
    void operator()(TarnModel* model) const { tarnFreeModel(model); }
};
using Owned = std::unique_ptr<TarnModel, FreeModel>;

// Zeroed memory for count entries, or bad_alloc; never null. The zeros matter: a record that is
// only partly filled has null pointers and zero counts, which a cleanup can walk. It is released
// with free(), not delete.
template <typename T> T* allocate(size_t count)
{
    // calloc(0) may return null, which would look like running out of memory; asking for one entry
    // avoids that. A null array also means "absent" elsewhere, so an empty one must have an
    // address.
    T* block = static_cast<T*>(calloc(count ? count : 1, sizeof(T)));
    if (!block)
        throw std::bad_alloc();
    return block;
}

// ---- the model as bytes, for pickle and copy --------------------------
//
// Every field of the records in native byte order, behind a header that
// names the layout, so that a state is only read back by a build with the
// same records. Strings are a length (~0 for null) and their bytes.

const char stateMagic[8] = {'t', 'a', 'r', 'n', 'm', 'd', 'l', '1'};

// Appends values to a byte string with no padding or tags between them. StateReader must take them
// back with the same types in the same order, since nothing in the bytes says what comes next.
struct StateWriter {
    std::string out;

    void raw(const void* data, size_t bytes) { out.append(static_cast<const char*>(data), bytes); }
    template <typename T> void put(T value) { raw(&value, sizeof value); }
    // "abc" takes 11 bytes: the length 3 in eight bytes, then the letters without a terminator. An
    // empty string is the length 0 alone, which keeps it apart from null.
    void text(const char* value)
    {
        put<uint64_t>(value ? strlen(value) : ~uint64_t(0));
        if (value)
            raw(value, strlen(value));
    }
    // count entries of width values, or a null array.
    template <typename T> void array(const T* data, size_t count)
    {
        // One byte tells a null array from an empty one. The count is not repeated here; the
        // caller writes it, and the reader must know it before it asks for the array.
        put<uint8_t>(data != nullptr);
        if (data)
            raw(data, count * sizeof(T));
    }
};

// Walks over the bytes of a state that may be cut short or altered. at never passes end: each read
// first checks that enough is left, and otherwise bad() throws. It does not own the bytes, so the
// string must outlive it.
struct StateReader {
    const char* at;
    const char* end;

    [[noreturn]] static void bad() { throw py::value_error("not the state of a tarn model"); }
    void raw(void* data, size_t bytes)
    {
        // Compares with what is left instead of computing at + bytes, which could run past the end
        // of the buffer.
        if (size_t(end - at) < bytes)
            bad();
        memcpy(data, at, bytes);
        at += bytes;
    }
    template <typename T> T scalar()
    {
        // Read through memcpy, because the values in the state are not aligned.
        T value;
        raw(&value, sizeof value);
        return value;
    }
    char* text()
    {
        const uint64_t length = scalar<uint64_t>();
        if (length == ~uint64_t(0))
            return nullptr;
        // Checked before allocating, so a forged length cannot ask for a huge block.
        if (length > uint64_t(end - at))
            bad();
        // The extra byte is the terminator, already zero from calloc.
        char* value = allocate<char>(size_t(length) + 1);
        raw(value, size_t(length));
        // A NUL inside would make the C string shorter than its stated length, so such a state is
        // refused.
        if (memchr(value, 0, size_t(length)))
            bad();
        return value;
    }
    // For strings that may not be null in a model, such as its path and the names of materials and
    // groups.
    char* needText()
    {
        char* value = text();
        if (!value)
            bad();
        return value;
    }
    // Null when the writer marked the array as absent. The caller decides whether that is allowed;
    // the contents are not checked here, only that they are all there.
    template <typename T> T* array(size_t count)
    {
        if (!scalar<uint8_t>())
            return nullptr;
        // Divides instead of multiplying, so a large count cannot overflow into a small size. With
        // 10 bytes left, at most 2 floats pass.
        if (count > size_t(end - at) / sizeof(T))
            bad();
        T* data = allocate<T>(count);
        raw(data, count * sizeof(T));
        return data;
    }
};

void putHeader(StateWriter* w)
{
    // The header takes 28 bytes: 8 of magic and five sizes of 4 bytes each. save() writes it and
    // restore() builds it anew to compare, so both sides stay in step through this one function.
    w->raw(stateMagic, sizeof stateMagic);
    w->put<uint32_t>(sizeof(TarnModel));
    w->put<uint32_t>(sizeof(TarnTriangle));
    w->put<uint32_t>(sizeof(TarnMaterial));
    w->put<uint32_t>(sizeof(TarnTextureMap));
    w->put<uint32_t>(sizeof(TarnGroup));
}

py::bytes Model::save()
{
    // Held for the whole walk, so the state is one moment of the model. The order of the writes
    // below is the format: a change here needs the same change in restore().
    auto guard = lock();
    const TarnModel* m = model_;
    StateWriter w;
    putHeader(&w);
    w.put<uint8_t>(flatLast_);
    w.text(m->path);
    w.text(m->mtllib);
    w.raw(m->origin, sizeof m->origin);
    w.put(m->vertexcount);
    // The arrays are written with their unused entry 0, hence the + 1. The cast comes before the
    // addition, so that the largest 32-bit count does not wrap to 0.
    w.array(m->vertices, 3 * (size_t(m->vertexcount) + 1));
    w.array(m->colors, 3 * (size_t(m->vertexcount) + 1));
    w.put(m->normalcount);
    w.array(m->normals, 3 * (size_t(m->normalcount) + 1));
    w.put(m->texcoordcount);
    w.array(m->texcoords, 2 * (size_t(m->texcoordcount) + 1));
    w.put(m->facetnormcount);
    w.array(m->facetnorms, 3 * (size_t(m->facetnormcount) + 1));
    w.put(m->trianglecount);
    // Triangles have no spare entry, unlike the arrays above: they are counted from 0.
    w.array(m->triangles, m->trianglecount);
    w.array(m->trianglematerials, m->trianglecount);
    w.array(m->trianglesmoothing, m->trianglecount);
    w.put(m->materialcount);
    w.put<uint8_t>(m->materials != nullptr);
    for (unsigned int i = 0; m->materials && i < m->materialcount; ++i) {
        // The record's numbers as they are; its strings after it.
        const TarnMaterial& material = m->materials[i];
        // The raw record includes its pointers, which mean nothing once read back. restore()
        // clears them and sets them from the strings and maps that follow.
        w.raw(&material, sizeof material);
        w.text(material.name);
        w.text(material.library);
        // Each map: whether there is one, its numbers, its strings.
        for (unsigned int k = 0; k < TARN_TEXTURE_MAPS; ++k) {
            const TarnTextureMap* map = tarnMaterialMap(&material, &mapFields()[k]);
            // Written for every map slot, present or not, so that the reader always finds
            // TARN_TEXTURE_MAPS of these flags per material.
            w.put<uint8_t>(map != nullptr);
            if (!map)
                continue;
            w.raw(map, sizeof *map);
            w.text(map->file);
            w.text(map->type);
        }
    }
    w.put(m->groupcount);
    // Written in list order, head first. restore() reads groupcount of them, so the count has to
    // match the length of the list.
    for (const TarnGroup* group = m->groups; group; group = group->next) {
        w.text(group->name);
        w.put(group->trianglecount);
        w.array(group->triangleidx, group->trianglecount);
        w.put(group->material);
    }
    w.put(m->mtllibcount);
    w.put<uint8_t>(m->mtllibs != nullptr);
    for (unsigned int i = 0; m->mtllibs && i < m->mtllibcount; ++i)
        w.text(m->mtllibs[i]);
    w.put(m->linecount);
    w.array(m->lines, m->linecount);
    w.put(m->pointcount);
    w.array(m->points, m->pointcount);
    w.put(m->elementcornercount);
    w.array(m->elementvertices, m->elementcornercount);
    w.array(m->elementtexcoords, m->elementcornercount);
    return py::bytes(w.out);
}

// Reads a state back, checking every count and index, so that no state can
// make a model that the library would read or write out of bounds.
Model* Model::restore(const std::string& state)
{
    StateReader r = {state.data(), state.data() + state.size()};
    // Writes the header this build would produce and compares the bytes. A state shorter than the
    // header compares unequal too, so at can then be moved past it.
    StateWriter header;
    putHeader(&header);
    if (state.compare(0, header.out.size(), header.out) != 0)
        throw py::value_error("not the state of a tarn model of this build");
    r.at += header.out.size();

    // Owns the half-built model until the end. Each block is hung on the model as soon as it is
    // read, so a throw further down releases it.
    Owned owned(allocate<TarnModel>(1));
    TarnModel* m = owned.get();
    const bool flatLast = r.scalar<uint8_t>() != 0;
    m->path = r.needText();
    m->mtllib = r.text();
    r.raw(m->origin, sizeof m->origin);
    m->vertexcount = r.scalar<unsigned int>();
    m->vertices = r.array<float>(3 * (size_t(m->vertexcount) + 1));
    m->colors = r.array<float>(3 * (size_t(m->vertexcount) + 1));
    m->normalcount = r.scalar<unsigned int>();
    m->normals = r.array<float>(3 * (size_t(m->normalcount) + 1));
    m->texcoordcount = r.scalar<unsigned int>();
    m->texcoords = r.array<float>(2 * (size_t(m->texcoordcount) + 1));
    m->facetnormcount = r.scalar<unsigned int>();
    m->facetnorms = r.array<float>(3 * (size_t(m->facetnormcount) + 1));
    m->trianglecount = r.scalar<unsigned int>();
    m->triangles = r.array<TarnTriangle>(m->trianglecount);
    m->trianglematerials = r.array<unsigned int>(m->trianglecount);
    m->trianglesmoothing = r.array<unsigned int>(m->trianglecount);
    // These two are the arrays a model cannot do without. An empty one is still present, since
    // allocate() gives even zero entries an address.
    if (!m->vertices || !m->triangles)
        StateReader::bad();

    const unsigned int materialcount = r.scalar<unsigned int>();
    if (r.scalar<uint8_t>()) {
        // Each material takes at least the size of its record in the state, so a count that the
        // remaining bytes cannot hold is refused before memory is asked for. Zero materials with
        // an array present is refused as well.
        if (materialcount == 0 || materialcount > size_t(r.end - r.at) / sizeof(TarnMaterial))
            StateReader::bad();
        m->materials = allocate<TarnMaterial>(materialcount);
        m->materialcount = materialcount;
        for (unsigned int i = 0; i < materialcount; ++i) {
            TarnMaterial& material = m->materials[i];
            TarnMaterial numbers;
            r.raw(&numbers, sizeof numbers);
            // The copied record briefly holds addresses from the process that saved it. They are
            // all cleared before the next read, because a throw with them in place would make the
            // cleanup free foreign pointers.
            material = numbers;
            material.name = nullptr;
            material.library = nullptr;
            for (unsigned int k = 0; k < TARN_TEXTURE_MAPS; ++k)
                *mapSlot(material, mapFields()[k]) = nullptr;
            material.name = r.needText();
            material.library = r.text();
            for (unsigned int k = 0; k < TARN_TEXTURE_MAPS; ++k) {
                if (!r.scalar<uint8_t>())
                    continue;
                // Zeroed and linked to its material before its numbers are read, so the model owns
                // it if the state ends here.
                TarnTextureMap* map = allocate<TarnTextureMap>(1);
                *mapSlot(material, mapFields()[k]) = map;
                TarnTextureMap numbers;
                r.raw(&numbers, sizeof numbers);
                *map = numbers;
                // The same clearing as for the material: the saved addresses go before text() has
                // a chance to throw.
                map->file = map->type = nullptr;
                map->file = r.text();
                map->type = r.text();
            }
        }
    } else if (materialcount) {
        // A count without an array would let the library index a null pointer.
        StateReader::bad();
    }

    // The list comes head first; each group is added at its tail.
    const unsigned int groupcount = r.scalar<unsigned int>();
    // tail is the address of the pointer to fill next: first the model's groups field, then the
    // next field of the latest group. The list keeps its order without a special case for the
    // first group.
    TarnGroup** tail = &m->groups;
    for (unsigned int g = 0; g < groupcount; ++g) {
        TarnGroup* group = allocate<TarnGroup>(1);
        *tail = group;
        tail = &group->next;
        // Raised with each group linked, so the count is right even if reading stops halfway.
        m->groupcount = g + 1;
        group->name = r.needText();
        group->trianglecount = r.scalar<unsigned int>();
        group->triangleidx = r.array<unsigned int>(group->trianglecount);
        group->material = r.scalar<unsigned int>();
        if (!group->triangleidx && group->trianglecount)
            StateReader::bad();
        // Triangle numbers are 0-based, so one equal to trianglecount is already out of range.
        // trianglecount was read earlier for this reason.
        for (unsigned int i = 0; i < group->trianglecount; ++i)
            if (group->triangleidx[i] >= m->trianglecount)
                StateReader::bad();
        // Without materials 0 is the only number accepted; with them the number must be a place in
        // the array.
        if (m->materials ? group->material >= m->materialcount : group->material != 0)
            StateReader::bad();
    }

    const unsigned int mtllibcount = r.scalar<unsigned int>();
    if (r.scalar<uint8_t>()) {
        // Each name takes at least the eight bytes of its length, which bounds the count before
        // the pointer array is allocated.
        if (mtllibcount > size_t(r.end - r.at) / sizeof(uint64_t))
            StateReader::bad();
        m->mtllibs = allocate<char*>(mtllibcount);
        m->mtllibcount = mtllibcount;
        for (unsigned int i = 0; i < mtllibcount; ++i)
            m->mtllibs[i] = r.needText();
    } else if (mtllibcount) {
        StateReader::bad();
    }
    m->linecount = r.scalar<unsigned int>();
    m->lines = r.array<TarnElement>(m->linecount);
    m->pointcount = r.scalar<unsigned int>();
    m->points = r.array<TarnElement>(m->pointcount);
    m->elementcornercount = r.scalar<unsigned int>();
    m->elementvertices = r.array<unsigned int>(m->elementcornercount);
    m->elementtexcoords = r.array<unsigned int>(m->elementcornercount);
    // Bytes left over mean that writer and reader disagree, so the state is refused rather than
    // read in part.
    if (r.at != r.end)
        StateReader::bad();
    // A count needs its array, records need the corner positions they refer to, and corner texture
    // coordinates may not stand without positions.
    if ((!m->lines && m->linecount) || (!m->points && m->pointcount) ||
        (!m->elementvertices && (m->elementcornercount || m->lines || m->points)) ||
        (m->elementtexcoords && !m->elementvertices))
        StateReader::bad();
    // Corner positions run from 1 to vertexcount. A texture coordinate may also be 0, which means
    // none, so only its upper bound is tested.
    for (unsigned int c = 0; m->elementvertices && c < m->elementcornercount; ++c)
        if (m->elementvertices[c] == 0 || m->elementvertices[c] > m->vertexcount ||
            (m->elementtexcoords && m->elementtexcoords[c] > m->texcoordcount))
            StateReader::bad();
    // The same checks for the lines first and the points second.
    for (int kind = 0; kind < 2; ++kind) {
        const TarnElement* records = kind ? m->points : m->lines;
        const unsigned int count = kind ? m->pointcount : m->linecount;
        for (unsigned int i = 0; records && i < count; ++i) {
            const TarnElement& e = records[i];
            // first is tested before the subtraction, which would wrap otherwise. With 10 corners,
            // first 8 and count 3 fail, as 3 > 10 - 8; adding first and count instead could
            // overflow and pass.
            if (e.count == 0 || e.first > m->elementcornercount ||
                e.count > m->elementcornercount - e.first || e.group >= m->groupcount ||
                (m->materials ? e.material >= m->materialcount : e.material != 0))
                StateReader::bad();
        }
    }

    // The last check, once all the counts are known. Index 0 is refused for a position, while for
    // a normal, a texture coordinate or a facet normal it means none.
    for (unsigned int t = 0; t < m->trianglecount; ++t) {
        const TarnTriangle& triangle = m->triangles[t];
        for (int c = 0; c < 3; ++c)
            if (triangle.vertexidx[c] == 0 || triangle.vertexidx[c] > m->vertexcount ||
                triangle.normalidx[c] > m->normalcount ||
                triangle.texcoordidx[c] > m->texcoordcount)
                StateReader::bad();
        // Without the per-triangle array each triangle counts as material 0, which fits a model
        // with or without materials.
        const unsigned int material = m->trianglematerials ? m->trianglematerials[t] : 0;
        if (triangle.facetnormidx > m->facetnormcount ||
            (m->materials ? material >= m->materialcount : material != 0))
            StateReader::bad();
    }
    Model* model = new Model(owned.release());
    // Set from the state so that a restored or copied model picks the same default mode for
    // writing as the saved one.
    model->flatLast_ = flatLast;
    return model;
}

// The libraries of a read from memory: what libraries(path) returns, bytes
// or None, each held until the read ends. The read runs without the GIL; the
// function takes it back. What the function raises ends the read's search
// for that library and is raised once the read returns.
struct Libraries {
    py::object function;
    // These references keep the objects alive while the library reads from their memory.
    std::vector<py::object> held;
    // An open buffer view also stops an object such as a bytearray from being resized, so the
    // pointers given out stay good until the read is over.
    std::vector<py::buffer_info> views;
    // Holds the first exception. The library is C and cannot carry it, so it waits here until
    // readWith() throws it.
    std::optional<py::error_already_set> raised;

    static const char* give(void* user, const char* path, size_t* size)
    {
        Libraries* self = static_cast<Libraries*>(user);
        // The read runs without the GIL, so it has to be taken before any Python object is
        // touched, and that includes reading raised.
        py::gil_scoped_acquire acquire;
        // After one exception the function is not called again; the remaining libraries count as
        // not found.
        if (self->raised)
            return nullptr;
        try {
            py::object bytes = self->function(decode(path));
            if (bytes.is_none())
                return nullptr;
            // Text is named in the test so that a str gets this message and not a less helpful one
            // from the buffer request.
            if (!PyObject_CheckBuffer(bytes.ptr()) || py::isinstance<py::str>(bytes))
                throw py::type_error("libraries must give bytes or None, not " +
                                     std::string(py::str(py::type::of(bytes).attr("__name__"))));
            py::buffer_info view = py::reinterpret_borrow<py::buffer>(bytes).request();
            // The library gets a pointer and a size, so the bytes must lie side by side. A
            // memoryview sliced with [::2] has a stride of 2 against an item size of 1 and is
            // refused.
            if (view.ndim > 1 || (view.ndim == 1 && view.strides[0] != view.itemsize))
                throw py::value_error("libraries must give contiguous bytes");
            *size = size_t(view.size * view.itemsize);
            const char* data = static_cast<const char*>(view.ptr);
            self->held.push_back(bytes);
            self->views.push_back(std::move(view));
            return data;
        } catch (py::error_already_set& error) {
            // No exception may leave this function, since its caller is the C library. The three
            // handlers turn each sort into a stored Python error, and null is returned.
            self->raised.emplace(std::move(error));
        } catch (const py::builtin_exception& error) {
            // set_error() makes it the current Python error, which the default constructor of
            // error_already_set then picks up and clears.
            error.set_error();
            self->raised.emplace();
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            self->raised.emplace();
        }
        return nullptr;
    }
};

// Runs read(options, error, size), a reader, without the GIL, with the
// warnings and the failing line collected and the libraries that found
// gives (null: those on the disk): (model or None, error, warnings, line).
// threads: a thread count as tarn.h tells it.
template <typename Read> py::tuple readWith(bool strict, int threads, Libraries* found, Read read)
{
    Warnings warnings;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.threads = threads;
    options.warning = &Warnings::collect;
    options.warninguser = &warnings;
    // Without found the library's own lookup on the disk stays in force.
    if (found) {
        options.library = &Libraries::give;
        options.libraryuser = found;
    }
    // Stays 0 unless the reader stores a line in it.
    unsigned long line = 0;
    options.failureline = &line;
    char error[1024] = "";
    TarnModel* model;
    {
        py::gil_scoped_release release;
        model = read(&options, error, sizeof error);
    }
    // Looked at before the result, because the read may well have produced a model without the
    // library that failed. That model is released and the exception wins.
    if (found && found->raised) {
        if (model)
            tarnFreeModel(model);
        throw *found->raised;
    }
    // From here Python owns the wrapper, and the wrapper the TarnModel. A failed read gives None,
    // with the reason in error, and raises nothing.
    py::object result =
        model ? py::cast(new Model(model), py::return_value_policy::take_ownership) : py::none();
    return py::make_tuple(result, decode(error), toList(warnings.lines), line);
}

py::tuple readFile(const std::string& path, bool strict, int threads)
{
    // Called for its check alone; the returned copy is not needed.
    checkedPath(path);
    return readWith(strict, threads, nullptr,
                    [&](const TarnReadOptions* options, char* error, size_t size) {
                        return tarnReadOBJWithOptions(path.c_str(), options, error, size);
                    });
}

// The bytes of data (any contiguous buffer) read as the file name, with the
// libraries that libraries(path) gives (None: none).
py::tuple readBytes(py::buffer data, const std::string& name, bool strict, int threads,
                    py::object libraries)
{
    checkedPath(name, "name");
    // The view lives until this function returns, so the bytes stay in place while the read runs
    // without the GIL.
    py::buffer_info view = data.request();
    if (view.ndim > 1 || (view.ndim == 1 && view.strides[0] != view.itemsize))
        throw py::value_error("data must be contiguous bytes");
    Libraries found;
    found.function = libraries;
    // With None no callback is passed, and a memory read then gets no libraries from Python.
    return readWith(strict, threads, libraries.is_none() ? nullptr : &found,
                    [&](const TarnReadOptions* options, char* error, size_t size) {
                        return tarnReadOBJFromMemory(static_cast<const char*>(view.ptr),
                                                     size_t(view.size * view.itemsize),
                                                     name.c_str(), options, error, size);
                    });
}

using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Indices = py::array_t<uint32_t, py::array::c_style | py::array::forcecast>;

// A 1-based copy of rows x width floats, entry 0 cleared.
float* spare(const Floats& array, size_t width)
{
    const size_t rows = static_cast<size_t>(array.shape(0));
    // Two rows of 3 make a block of 9 floats: indices 0 to 2 stay zero and the data starts at
    // index 3. This is the layout that view() skips into.
    float* block = allocate<float>((rows + 1) * width);
    memcpy(block + width, array.data(), rows * width * sizeof(float));
    return block;
}

// Must run before shape(1) or shape(0) is used elsewhere; the test of ndim comes first so that
// shape(1) is not asked of a flat array.
void checkShape(const py::array& array, py::ssize_t width, const char* name)
{
    if (array.ndim() != 2 || array.shape(1) != width)
        throw py::value_error(std::string(name) + " must have shape (n, " + std::to_string(width) +
                              ")");
    // Keeps the row count below 1431655765, so that 3 * (rows + 1) still fits in 32 bits unsigned.
    if (static_cast<unsigned long long>(array.shape(0)) >= 0xFFFFFFFFull / 3)
        throw py::value_error(std::string(name) + " has too many rows");
}

// Corner indices are 1-based here, 0 for none when optional.
void checkIndices(const Indices& indices, size_t count, bool optional, const char* name,
                  const char* target)
{
    const uint32_t* data = indices.data();
    const size_t size = static_cast<size_t>(indices.size());
    // Zero means none and passes only when optional. The message gives the number 0-based, as
    // Python callers count: a 5 with 4 positions reads "names position 4, there are 4", and a 0
    // shows as -1.
    for (size_t i = 0; i < size; ++i)
        if ((data[i] == 0 && !optional) || data[i] > count)
            throw py::value_error(std::string(name) + " names " + target + " " +
                                  std::to_string(static_cast<long long>(data[i]) - 1) +
                                  ", there are " + std::to_string(count));
}

// Builds a model from numpy arrays that are copied, so the caller may change them afterwards. All
// the checks run before the first allocation. Indices arrive 1-based, with 0 for none in the
// optional ones.
Model* fromArrays(const Floats& positions, const Indices& triangles, std::optional<Floats> normals,
                  std::optional<Indices> normalIndices, std::optional<Floats> texcoords,
                  std::optional<Indices> texcoordIndices, std::optional<Floats> colors)
{
    checkShape(positions, 3, "positions");
    checkShape(triangles, 3, "triangles");
    const size_t vertexcount = static_cast<size_t>(positions.shape(0));
    const size_t trianglecount = static_cast<size_t>(triangles.shape(0));
    checkIndices(triangles, vertexcount, false, "triangles", "position");
    if (normals) {
        checkShape(*normals, 3, "normals");
        // Normals that no triangle refers to are refused. The reverse, indices without normals, is
        // allowed as long as they are all 0.
        if (!normalIndices)
            throw py::value_error("normals need normal indices");
    }
    if (texcoords) {
        checkShape(*texcoords, 2, "texcoords");
        if (!texcoordIndices)
            throw py::value_error("texcoords need texcoord indices");
    }
    if (normalIndices) {
        checkShape(*normalIndices, 3, "normal indices");
        if (static_cast<size_t>(normalIndices->shape(0)) != trianglecount)
            throw py::value_error("normal indices must have one row per triangle");
        // Without normals the count is 0, so any index but 0 is refused.
        checkIndices(*normalIndices, normals ? normals->shape(0) : 0, true, "normal indices",
                     "normal");
    }
    if (texcoordIndices) {
        checkShape(*texcoordIndices, 3, "texcoord indices");
        if (static_cast<size_t>(texcoordIndices->shape(0)) != trianglecount)
            throw py::value_error("texcoord indices must have one row per triangle");
        checkIndices(*texcoordIndices, texcoords ? texcoords->shape(0) : 0, true,
                     "texcoord indices", "texture coordinate");
    }
    if (colors) {
        checkShape(*colors, 3, "colors");
        if (static_cast<size_t>(colors->shape(0)) != vertexcount)
            throw py::value_error("colors must have one row per position");
    }

    Owned model(allocate<TarnModel>(1));
    // An empty string, not null: restore() requires a path, so a model made here can be saved and
    // read back.
    model->path = allocate<char>(1);
    model->vertexcount = static_cast<unsigned int>(vertexcount);
    model->vertices = spare(positions, 3);
    if (normals) {
        model->normalcount = static_cast<unsigned int>(normals->shape(0));
        model->normals = spare(*normals, 3);
    }
    if (texcoords) {
        model->texcoordcount = static_cast<unsigned int>(texcoords->shape(0));
        model->texcoords = spare(*texcoords, 2);
    }
    if (colors)
        model->colors = spare(*colors, 3);
    // Zeroed, so the normal, texture coordinate and facet normal indices that are not filled in
    // below mean none.
    model->triangles = allocate<TarnTriangle>(trianglecount);
    model->trianglecount = static_cast<unsigned int>(trianglecount);
    const uint32_t* vertex = triangles.data();
    for (size_t t = 0; t < trianglecount; ++t)
        for (int c = 0; c < 3; ++c) {
            // Rows of three lie one after another, as the array types force C order: corner 1 of
            // triangle 2 is entry 7.
            model->triangles[t].vertexidx[c] = vertex[3 * t + c];
            if (normalIndices)
                model->triangles[t].normalidx[c] = normalIndices->data()[3 * t + c];
            if (texcoordIndices)
                model->triangles[t].texcoordidx[c] = texcoordIndices->data()[3 * t + c];
        }
    // All triangles go into one group, with material 0 and no material array. Linked to the model
    // first, so that a failed allocation below frees it too.
    TarnGroup* group = allocate<TarnGroup>(1);
    model->groups = group;
    model->groupcount = 1;
    // Seven letters and the terminator.
    group->name = allocate<char>(8);
    memcpy(group->name, "default", 8);
    group->triangleidx = allocate<unsigned int>(trianglecount);
    group->trianglecount = static_cast<unsigned int>(trianglecount);
    for (size_t t = 0; t < trianglecount; ++t)
        group->triangleidx[t] = static_cast<unsigned int>(t);
    return new Model(model.release());
}

// (H, W, 3) samples, uint8 or uint16 as the file holds them, or None and
// the reason.
py::tuple readPPM(const std::string& path)
{
    checkedPath(path);
    int width = 0, height = 0, maxvalue = 0;
    char error[1024] = "";
    void* pixels;
    {
        py::gil_scoped_release release;
        // Each pixel block comes from malloc and belongs to the caller, here passed on to the
        // capsule.
        pixels = tarnTryLoadPPM(path.c_str(), &width, &height, &maxvalue, error, sizeof error);
    }
    if (!pixels)
        return py::make_tuple(py::none(), std::string(error));
    // Made before the arrays, so the block is freed even if building an array throws. The array
    // then keeps the capsule alive.
    py::capsule owner(pixels, [](void* block) { free(block); });
    std::vector<py::ssize_t> shape = {py::ssize_t(height), py::ssize_t(width), py::ssize_t(3)};
    // The sample type follows the file's greatest value: up to 255 the block holds bytes, above
    // that 16-bit numbers. A wrong choice here would read past the block or show half of it.
    if (maxvalue > 255)
        return py::make_tuple(py::array_t<uint16_t>(shape, static_cast<uint16_t*>(pixels), owner),
                              std::string());
    return py::make_tuple(py::array_t<uint8_t>(shape, static_cast<uint8_t*>(pixels), owner),
                          std::string());
}

} // namespace

PYBIND11_MODULE(_tarn, module)
{
    module.doc() = "The tarn library; use the tarn package, which checks the arguments.";

    py::class_<WriteGroup>(module, "WriteGroup")
        .def(py::init<>())
        .def("commit", &WriteGroup::commit);

    py::class_<Model>(module, "Model")
        .def("view",
             [](Model& m, int kind) {
                 // Checked before the cast, because held_ and heldData_ are indexed with the kind.
                 if (kind < 0 || kind >= KINDS)
                     throw py::value_error("no such array");
                 return m.view(static_cast<Kind>(kind));
             })
        .def("corners",
             [](Model& m, int which) {
                 // corners() takes any other number for texture coordinates, so the range is kept
                 // here.
                 if (which < 0 || which > 2)
                     throw py::value_error("no such index kind");
                 return m.corners(which);
             })
        .def("elements",
             [](Model& m, int which) {
                 // elements() treats everything above 2 as the texture coordinates, and anything
                 // below 0 as points; the range test belongs to its contract.
                 if (which < 0 || which > 3)
                     throw py::value_error("no such element array");
                 return m.elements(which);
             })
        .def("materials_per_triangle", [](Model& m) { return m.ints(0); })
        .def("smoothing", [](Model& m) { return m.ints(1); })
        .def("counts", &Model::counts)
        .def("names", &Model::names)
        .def("set_library",
             [](Model& m, py::bytes name) {
                 // Names and paths come as bytes, so a file name that is not valid UTF-8 gets
                 // through unchanged.
                 std::string text = name;
                 if (text.empty() || text.find('\0') != std::string::npos)
                     throw py::value_error("a library name must be a non-empty name without NUL");
                 m.setLibrary(text);
             })
        .def("texture_map_path", &Model::textureMapPath)
        .def("set_texture_map_file",
             [](Model& m, unsigned int material, int which, py::bytes file) {
                 std::string text = file;
                 if (text.empty() || text.find('\0') != std::string::npos)
                     throw py::value_error("a map's file must be a non-empty name without NUL");
                 m.setTextureMapFile(material, which, text);
             })
        .def("groups", &Model::groups)
        .def("materials", &Model::materials)
        .def("extents", &Model::extents)
        .def("unitize", &Model::unitize)
        .def("scale", &Model::scale)
        .def("translate", &Model::translate)
        .def("reverse_winding", &Model::reverseWinding)
        .def("compute_facet_normals", &Model::facetNormals)
        .def("compute_vertex_normals", &Model::vertexNormals)
        .def("linear_texcoords", &Model::linearTexcoords)
        .def("spheremap_texcoords", &Model::spheremapTexcoords)
        .def("weld", &Model::weld)
        .def("default_mode", &Model::defaultMode)
        .def("save", &Model::save)
        .def("write",
             [](Model& m, py::bytes path, std::optional<unsigned int> mode, bool shortest,
                bool exact) { return m.writeOBJ(checkedPath(path), mode, shortest, exact); })
        .def(
            "convert",
            [](Model& m, py::bytes input, py::bytes output,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& steps,
               std::optional<std::string> write, bool strict, bool embed, bool fileOrder,
               int textures, std::optional<py::bytes> imagesFrom, std::optional<py::bytes> imagesTo,
               bool replaceImages, WriteGroup* group) {
                auto text = [](const std::optional<py::bytes>& path) {
                    // Yields owned strings, which convert() takes by value, so the pointers it
                    // hands to the library do not depend on the Python objects.
                    return path ? std::optional<std::string>(std::string(*path)) : std::nullopt;
                };
                // convert() itself tests input, output and the operations for NUL bytes; the two
                // image folders are tested here.
                for (auto* path : {&imagesFrom, &imagesTo})
                    if (*path)
                        checkedPath(**path);
                return m.convert(input, output, steps, write, strict, embed, fileOrder, textures,
                                 text(imagesFrom), text(imagesTo), replaceImages, group);
            },
            py::arg("input"), py::arg("output"), py::arg("operations"), py::arg("write"),
            py::arg("strict"), py::arg("embed"), py::arg("file_order"), py::arg("textures"),
            py::arg("images_from"), py::arg("images_to"), py::arg("replace_images"),
            py::arg("group") = nullptr)
        .def("write_gltf",
             [](Model& m, py::bytes path, std::optional<unsigned int> mode, bool embed,
                bool fileOrder) { return m.writeGLTF(checkedPath(path), mode, embed, fileOrder); });

    module.def("read", [](py::bytes path, bool strict, int threads) {
        return readFile(path, strict, threads);
    });
    module.def("read_bytes",
               [](py::buffer data, py::bytes name, bool strict, int threads, py::object libraries) {
                   return readBytes(data, name, strict, threads, libraries);
               });
    // The function returns a pointer from new, and take_ownership makes Python delete it. The same
    // holds for restore below.
    module.def("from_arrays", &fromArrays, py::return_value_policy::take_ownership);
    module.def(
        "restore", [](py::bytes state) { return Model::restore(state); },
        py::return_value_policy::take_ownership);
    module.def("read_ppm", [](py::bytes path) { return readPPM(path); });
    // The names come in the order of the library's table, so a name's place in the list is the
    // number that texture_map_path and set_texture_map_file expect.
    module.def("texture_map_names", [] {
        unsigned int count;
        const TarnMapField* fields = tarnMapFields(&count);
        py::list names;
        for (unsigned int i = 0; i < count; ++i)
            names.append(fields[i].name);
        return names;
    });
    module.def("operations", []() {
        unsigned int count;
        // The table belongs to the library; it is copied into tuples of name, value and help, with
        // None for an operation that takes no value.
        const TarnOperationInfo* known = tarnConvertOperations(&count);
        py::list result;
        for (unsigned int i = 0; i < count; ++i)
            result.append(py::make_tuple(
                known[i].name, known[i].value ? py::object(py::str(known[i].value)) : py::none(),
                known[i].help));
        return result;
    });
    // "" when the value fits the operation, else the reason.
    module.def("check_operation", [](const std::string& name, std::optional<std::string> value) {
        char error[256] = "";
        if (value && value->find('\0') != std::string::npos)
            return std::string("a value holds a NUL byte");
        // The return value is not needed: error starts empty, and the text the library puts there
        // is the answer.
        tarnCheckOperation(name.c_str(), value ? value->c_str() : nullptr, error, sizeof error);
        return std::string(error);
    });
    // (mode, "") for a --write list, or (None, the reason).
    module.def("parse_write", [](const std::string& list) {
        if (list.find('\0') != std::string::npos)
            return py::make_tuple(py::none(), "a list holds a NUL byte");
        unsigned int mode = 0;
        char error[256] = "";
        // Bad input is reported in the result and not raised, so the caller can word its own
        // error.
        if (!tarnParseWriteList(list.c_str(), &mode, error, sizeof error))
            return py::make_tuple(py::none(), std::string(error));
        return py::make_tuple(mode, "");
    });

    module.attr("MAX_THREADS") = int(TARN_MAX_THREADS);
    module.attr("THREADS_DEFAULT") = int(TARN_THREADS_DEFAULT);
    // Python passes these numbers back as the textures argument of convert, which checks their
    // range.
    py::dict textureModes;
    textureModes["relative"] = int(TARN_TEXTURES_RELATIVE);
    textureModes["copy"] = int(TARN_TEXTURES_COPY);
    textureModes["link"] = int(TARN_TEXTURES_LINK);
    textureModes["original"] = int(TARN_TEXTURES_ORIGINAL);
    textureModes["none"] = int(TARN_TEXTURES_NONE);
    module.attr("TEXTURE_MODES") = textureModes;
    // The numbers that view() takes. Exported from the enum so that the Python side does not
    // repeat them.
    module.attr("POSITIONS") = int(POSITIONS);
    module.attr("NORMALS") = int(NORMALS);
    module.attr("TEXCOORDS") = int(TEXCOORDS);
    module.attr("FACETNORMS") = int(FACETNORMS);
    module.attr("COLORS") = int(COLORS);
}
