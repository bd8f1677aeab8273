// support.h: temporary files and captured output for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tarn/tarn.h"

// A private directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir()
    {
        char pattern[] = "/tmp/tarn-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path_;
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const
    {
        std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out << text;
        return full;
    }

  private:
    std::string path_;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ModelDeleter {
    void operator()(TarnModel* model) const { tarnFreeModel(model); }
};
using ModelPtr = std::unique_ptr<TarnModel, ModelDeleter>;

// Reads a model written from text, failing the test when it can't be read.
inline ModelPtr readModelText(const TempDir& dir, const std::string& text,
                              const std::string& name = "model.obj")
{
    char error[512] = "";
    TarnModel* model = tarnTryReadOBJ(dir.write(name, text).c_str(), error, sizeof error);
    EXPECT_NE(model, nullptr) << error;
    return ModelPtr(model);
}

// Runs code with standard output sent to standard error, so that a death
// test can match what the code prints on standard output.
#define STDOUT_TO_STDERR(code)                                                                     \
    do {                                                                                           \
        fflush(stdout);                                                                            \
        dup2(2, 1);                                                                                \
        code;                                                                                      \
    } while (0)
