/*
 * Runs one compute shader over one 256 x 256 tile with plain GL objects, outside the application's
 * own registry and atlas. GlName owns a GL name together with its delete function, and
 * build_compute_program, TestAtlas and ComputeRunner keep their objects in it. A caller fills
 * TestAtlas layers with upload, then calls ComputeRunner::dispatch with an argument struct of the
 * size given at construction, then reads results back with download. Every call needs a current
 * context that offers direct state access functions.
 */
#pragma once
// A small standalone stand-in for the program registry and the atlas, enough to
// run one derivative compute shader in a test or benchmark on the current context.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlith::testing {

// A move-only owner of one GL name, where 0 means empty and is never deleted. Move assignment
// swaps, so the name that was held is deleted when the moved-from object is destroyed.
class GlName {
public:
    GlName() = default;
    GlName(GLuint name, void (*deleter)(GLuint)) : name_(name), deleter_(deleter) {}
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;
    // The source keeps its deleter but is left with name 0, so its destructor does nothing.
    GlName(GlName&& o) noexcept : name_(std::exchange(o.name_, 0)), deleter_(o.deleter_) {}
    GlName& operator=(GlName&& o) noexcept {
        std::swap(name_, o.name_);
        std::swap(deleter_, o.deleter_);
        return *this;
    }
    ~GlName() {
        if (name_ != 0) deleter_(name_);
    }
    GLuint get() const { return name_; }

private:
    GLuint name_ = 0;
    void (*deleter_)(GLuint) = nullptr;
};

// Compiles and links one compute shader; throws with the driver's log on failure.
inline GlName build_compute_program(std::string_view source) {
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char* text = source.data();
    // The length is passed explicitly, so the string_view need not be null-terminated.
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Logs longer than 8192 bytes are cut. Copying through c_str stops at the first NUL, which
        // drops the unused zero tail.
        std::string log(8192, '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        glDeleteShader(shader);
        throw std::runtime_error("compile: " + std::string(log.c_str()));
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The linked program no longer needs the shader object, so it is detached and deleted at once,
    // including when linking fails.
    glDetachShader(program, shader);
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::string log(8192, '\0');
        glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
        glDeleteProgram(program);
        throw std::runtime_error("link: " + std::string(log.c_str()));
    }
    // A lambda without captures converts to the plain function pointer that GlName stores.
    return GlName(program, [](GLuint n) { glDeleteProgram(n); });
}

// An R32F 2D-array texture of 256 x 256 layers; layer 0 is all NaN, as in the atlas.
class TestAtlas {
public:
    // The storage is immutable, with one mip level of R32F, and layers must be at least 1 for
    // layer 0 to exist. Layer 0 is filled with NaN so it reads as a tile with no data.
    explicit TestAtlas(int layers) : layers_(layers) {
        GLuint t = 0;
        glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &t);
        texture_ = GlName(t, [](GLuint n) { glDeleteTextures(1, &n); });
        glTextureStorage3D(t, 1, GL_R32F, 256, 256, layers);
        upload(0, std::vector<float>(256 * 256, std::numeric_limits<float>::quiet_NaN()).data());
    }
    GLuint texture() const { return texture_.get(); }
    int layers() const { return layers_; }
    // tile must point to 256 * 256 floats, row-major.
    void upload(int layer, const float* tile) {
        glTextureSubImage3D(texture_.get(), 0, 0, 0, layer, 256, 256, 1, GL_RED, GL_FLOAT, tile);
    }
    std::vector<float> download(int layer) const {
        std::vector<float> out(256 * 256);
        glGetTextureSubImage(texture_.get(), 0, 0, 0, layer, 256, 256, 1, GL_RED, GL_FLOAT,
                             static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }

private:
    int layers_ = 0;
    GlName texture_;
};

// Binds the argument block and the atlas as the derivative steps do, and dispatches one tile.
class ComputeRunner {
public:
    // The storage buffer is allocated once at args_size bytes with no contents. dispatch
    // overwrites it on every call.
    ComputeRunner(std::string_view source, std::size_t args_size)
        : program_(build_compute_program(source)), args_size_(args_size) {
        GLuint b = 0;
        glCreateBuffers(1, &b);
        buffer_ = GlName(b, [](GLuint n) { glDeleteBuffers(1, &n); });
        glNamedBufferData(b, static_cast<GLsizeiptr>(args_size), nullptr, GL_STREAM_DRAW);
    }
    template <typename Args>
    void dispatch(const TestAtlas& atlas, const Args& args) {
        // Rejects an argument struct whose size differs from the buffer allocated for this shader.
        if (sizeof(Args) != args_size_) throw std::logic_error("argument block size");
        glUseProgram(program_.get());
        glNamedBufferSubData(buffer_.get(), 0, sizeof(Args), &args);
        // The arguments go to storage binding 0 and the atlas to image unit 0. layered = GL_TRUE
        // exposes every layer of the array to the shader.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer_.get());
        glBindImageTexture(0, atlas.texture(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32F);
        // This launches 16 x 16 work groups, which covers 256 x 256 samples when the shader's
        // local size is 16 x 16.
        glDispatchCompute(16, 16, 1);
        // Makes the shader's image writes visible to later image access and to texture reads such
        // as download.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    }

private:
    GlName program_;
    GlName buffer_;
    std::size_t args_size_ = 0;
};

} // namespace quorlith::testing
