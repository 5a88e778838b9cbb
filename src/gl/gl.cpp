/*
 * Wraps the OpenGL calls, made through libepoxy, that the rest of the program uses. A process-wide
 * GlContext handle, set once, acts as the proof that a context is current, and most helpers here
 * check for it and stop with fatal() when it is absent. Shader compile and link failures are
 * fatal, so every program name that is returned is usable. Tile drawing, tile transfer and mipmap
 * programs and buffers are built lazily in function-local statics and then live for the rest of
 * the run. Driver debug messages are formatted into log records, and Texture deletes its name on
 * destruction.
 */
#include "gl/gl.h"

#include <epoxy/gl.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "util/fatal.h"
#include "util/utf8.h"

namespace quorlith::gl {
namespace {

// The log target given to log::write for every driver debug message.
constexpr std::string_view kTarget = "quorlith::gl";

std::mutex g_context_mutex;
// Written at most once by set_gl_context and never cleared, which is why the reference returned by
// require_gl_context stays valid.
std::shared_ptr<const GlContext> g_context;

std::mutex g_info_mutex;
std::optional<GlInfo> g_info;

// A null pointer from glGetString becomes an empty string, and driver bytes that are not valid
// UTF-8 are repaired.
std::string read_string(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? to_valid_utf8(reinterpret_cast<const char*>(s)) : std::string();
}

// The buffer is one byte longer than the reported length and zero-filled. The string uses
// `written` instead of `length`, so it excludes the terminator the driver counts, and a negative
// count is clamped to 0.
std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, buffer.data());
    return std::string(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
}

std::string program_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, buffer.data());
    return std::string(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
}

// The new buffer stays bound to `target`, which the callers rely on (tile_vertex_array fills it
// with glBufferSubData) or undo. The storage is allocated with no initial contents.
GLname make_buffer(std::size_t bytes, GLenum target, GLenum usage) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    non_zero(buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, usage);
    return buffer;
}

// Each stage is compiled in the order given, and link_program then deletes the shader objects. A
// failure anywhere is fatal, so the result is always a linked program.
GLname build_program(std::initializer_list<std::pair<std::string_view, GLenumValue>> stages) {
    const GlContext& gl = require_gl_context();
    std::vector<GLname> shaders;
    for (const auto& [source, type] : stages) shaders.push_back(compile_shader(gl, source, type));
    return link_program(gl, shaders);
}

// The SSBO binding point is reset to 0 afterwards, so later code does not write into the argument
// buffer by accident.
ComputeProgram build_compute_program(std::string_view source, std::size_t argument_bytes) {
    ComputeProgram p;
    p.program = build_program({{source, kComputeShader}});
    p.argument_buffer = make_buffer(argument_bytes, GL_SHADER_STORAGE_BUFFER, GL_STREAM_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return p;
}

std::string_view source_name(GLenumValue v) {
    switch (v) {
    case 0x8246: return "API";
    case 0x8247: return "WINDOW SYSTEM";
    case 0x8248: return "SHADER COMPILER";
    case 0x8249: return "THIRD PARTY";
    case 0x824A: return "APPLICATION";
    case 0x824B: return "OTHER";
    default: return "UNDEFINED SOURCE";
    }
}

std::string_view type_name(GLenumValue v) {
    switch (v) {
    case 0x824C: return "ERROR";
    case 0x824D: return "DEPRECATED BEHAVIOUR";
    case 0x824E: return "UNDEFINDED BEHAVIOUR";
    case 0x824F: return "PORTABILITY";
    case 0x8251: return "OTHER";
    case 0x8268: return "MARKER";
    case 0x8269: return "PUSH GROUP";
    case 0x826A: return "POP GROUP";
    default: return "UNDEFINED MESSAGE TYPE";
    }
}

std::string_view severity_name(GLenumValue v) {
    switch (v) {
    case 0x9146: return "HIGH";
    case 0x9147: return "MEDIUM";
    case 0x9148: return "LOW";
    case 0x826B: return "NOTIFICATION";
    default: return "UNDEFINED SEVERITY";
    }
}

} // namespace

// A null handle or a second call leaves the stored handle untouched and returns false.
bool set_gl_context(std::shared_ptr<const GlContext> context) {
    std::lock_guard lock(g_context_mutex);
    if (g_context || !context) return false;
    g_context = std::move(context);
    return true;
}

bool has_gl_context() {
    std::lock_guard lock(g_context_mutex);
    return g_context != nullptr;
}

const GlContext& require_gl_context() {
    std::lock_guard lock(g_context_mutex);
    if (!g_context) fatal("GL Context not initialized");
    // Set once and never reset, so the reference outlives the lock.
    return *g_context;
}

GLname non_zero(GLname name) {
    if (name == 0) fatal("expected non-zero GL name");
    return name;
}

void check_build_status(bool ok, std::string_view prefix, std::string_view info_log) {
    // A failure with an empty log is still a failure; a broken program must not
    // be handed out as if it worked.
    if (!ok) fatal(std::string(prefix) + std::string(info_log));
}

// The context argument only proves a context at compile time, and require_gl_context repeats the
// check at run time. The source goes in with an explicit length, so it needs no terminating zero.
// On failure the shader is deleted before fatal() is called.
GLname compile_shader(const GlContext&, std::string_view source, GLenumValue type) {
    require_gl_context();
    const GLuint shader = non_zero(glCreateShader(type));
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        const std::string log = shader_log(shader);
        glDeleteShader(shader);
        check_build_status(false, "Error compiling shader:\n", log);
    }
    return shader;
}

// The shaders are detached and deleted whether or not the link succeeds, so callers must not use
// those names again.
GLname link_program(const GlContext&, std::span<const GLname> shaders) {
    require_gl_context();
    const GLuint program = non_zero(glCreateProgram());
    for (GLname s : shaders) glAttachShader(program, s);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    for (GLname s : shaders) {
        glDetachShader(program, s);
        glDeleteShader(s);
    }
    if (status != GL_TRUE) {
        const std::string log = program_log(program);
        glDeleteProgram(program);
        check_build_status(false, "Error linking program:\n", log);
    }
    return program;
}

// Unlisted codes are printed in lower-case hex without a prefix; for example, 0x1234 gives "Other
// Error. (1234)".
std::string gl_error_text(GLenumValue error) {
    switch (error) {
    case GL_INVALID_ENUM: return "Invalid enum.";
    case GL_INVALID_VALUE: return "Invalid value.";
    case GL_INVALID_OPERATION: return "Invalid operation.";
    case GL_OUT_OF_MEMORY: return "Out of memory.";
    default: return fmt::format("Other Error. ({:x})", error);
    }
}

// glGetError returns and clears one error flag per call, so other pending errors may remain.
void check_gl_error() {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) fatal(gl_error_text(error));
}

// epoxy_gl_version reports the version times ten, so 43 means GL 4.3. The core entry point is used
// when the version or the extension provides it; otherwise the KHR-suffixed one is used.
void enable_debug_output(const GlContext&) {
    require_gl_context();
    glEnable(GL_DEBUG_OUTPUT);
    if (epoxy_has_gl_extension("GL_KHR_debug") || epoxy_gl_version() >= 43) {
        glDebugMessageCallback(&gl_debug_message_callback, nullptr);
    } else {
        glDebugMessageCallbackKHR(&gl_debug_message_callback, nullptr);
    }
}

void insert_debug_marker(std::string_view text) {
    require_gl_context();
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION,
                         static_cast<GLsizei>(text.size()), text.data());
}

// Only the three severities that severity_name calls HIGH, MEDIUM and LOW are logged, as Error,
// Warn and Info; NOTIFICATION and unknown values give nullopt. A null message gives empty text.
std::optional<DebugRecord> format_debug_message(GLenumValue source, GLenumValue type, GLname id,
                                                GLenumValue severity, int length, const char* message) {
    log::Level level;
    switch (severity) {
    case 0x9146: level = log::Level::Error; break;
    case 0x9147: level = log::Level::Warn; break;
    case 0x9148: level = log::Level::Info; break;
    default: return std::nullopt;
    }
    std::string_view bytes;
    if (message) bytes = length < 0 ? std::string_view(message) : std::string_view(message, static_cast<std::size_t>(length));
    return DebugRecord{level, fmt::format("{} {} [{}] (id={}): {}", source_name(source), type_name(type),
                                          severity_name(severity), id, to_valid_utf8(bytes))};
}

void gl_debug_message_callback(GLenumValue source, GLenumValue type, GLname id, GLenumValue severity, int length,
                               const char* message, const void*) noexcept {
    // Runs on whatever thread the driver likes; nothing may leave it.
    try {
        // The record is dropped when its level is disabled, and any exception is swallowed,
        // because an exception leaving a noexcept function would terminate the program.
        auto record = format_debug_message(source, type, id, severity, length, message);
        if (record && log::enabled(record->level))
            log::write(record->level, kTarget, __FILE__, __LINE__, record->text);
    } catch (...) {
    }
}

// Idempotent: the first call reads the four strings, and later calls keep that answer even if the
// driver would now report differently.
void build_gl_info(const GlContext&) {
    require_gl_context();
    std::lock_guard lock(g_info_mutex);
    if (g_info) return;
    GlInfo info;
    info.vendor = read_string(GL_VENDOR);
    info.renderer = read_string(GL_RENDERER);
    info.version = read_string(GL_VERSION);
    info.shading_language_version = read_string(GL_SHADING_LANGUAGE_VERSION);
    g_info = std::move(info);
}

// Returns a copy made under the lock, so the caller never reads shared state unguarded.
GlInfo get_gl_info() {
    std::lock_guard lock(g_info_mutex);
    if (!g_info) fatal("GlInfo has not been built");
    return *g_info;
}

// Built on the first call; that call needs the context, because build_program stops with fatal()
// otherwise.
GLname float_tile_program() {
    static const GLname program =
        build_program({{shaders::kTileVertex, kVertexShader}, {shaders::kColormapFragment, kFragmentShader}});
    return program;
}

GLname rgba_tile_program() {
    static const GLname program =
        build_program({{shaders::kTileVertex, kVertexShader}, {shaders::kRgbaFragment, kFragmentShader}});
    return program;
}

const TileVertexArray& tile_vertex_array() {
    static const TileVertexArray vao = [] {
        require_gl_context();
        TileVertexArray v;
        // Four corners of the unit square as x,y pairs, 8 bytes per vertex, which matches the
        // stride passed for attribute 0.
        static constexpr float kQuad[8] = {1, 1, 0, 1, 0, 0, 1, 0};
        v.quad_buffer = make_buffer(sizeof kQuad, GL_ARRAY_BUFFER, GL_STATIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof kQuad, kQuad);
        v.instance_buffer =
            make_buffer(kTileInstanceBytes * kTileInstanceCapacity, GL_ARRAY_BUFFER, GL_STREAM_DRAW);
        glGenVertexArrays(1, &v.vertex_array);
        non_zero(v.vertex_array);
        glBindVertexArray(v.vertex_array);
        glBindBuffer(GL_ARRAY_BUFFER, v.quad_buffer);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, v.instance_buffer);
        struct Attribute {
            GLuint location;
            GLint components;
            std::uintptr_t offset;
        };
        // Per-instance floats: attribute 1 at byte 0 (1 float), 2 at 4 (2 floats), 3 at 12 (2
        // floats) and 4 at 20 (1 float). These end at byte 24, which equals kTileInstanceBytes. A
        // divisor of 1 advances them once per tile, not once per vertex.
        for (const Attribute& a : {Attribute{1, 1, 0}, Attribute{2, 2, 4}, Attribute{3, 2, 12}, Attribute{4, 1, 20}}) {
            glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, kTileInstanceBytes,
                                  reinterpret_cast<const void*>(a.offset));
            glVertexAttribDivisor(a.location, 1);
            glEnableVertexAttribArray(a.location);
        }
        // The attribute pointers have already captured their buffers, so unbinding both leaves
        // later code starting from no bindings without losing the setup.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return v;
    }();
    return vao;
}

const TileTransferPrograms& tile_transfer_programs() {
    static const TileTransferPrograms programs = [] {
        TileTransferPrograms t;
        t.upload = build_program({{shaders::kUploadCompute, kComputeShader}});
        t.download = build_program({{shaders::kDownloadCompute, kComputeShader}});
        // 262,148 bytes is the 4-byte dest_index plus 65,536 four-byte texels, the same layout as
        // the Buffer2TileArgs block in the upload and download shaders.
        t.buffer = make_buffer(kTransferBufferBytes, GL_SHADER_STORAGE_BUFFER, GL_STREAM_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return t;
    }();
    return programs;
}

const ComputeProgram& float_mipmap_program() {
    // 24 bytes holds six 4-byte values: dest_layer, four source_layers, and a last field
    // (nan_value or padding) as the shaders declare it.
    static const ComputeProgram p = build_compute_program(shaders::kFloatMipmapCompute, kMipmapArgsBytes);
    return p;
}

const ComputeProgram& rgba_mipmap_program() {
    static const ComputeProgram p = build_compute_program(shaders::kRgbaMipmapCompute, kMipmapArgsBytes);
    return p;
}

const ComputeProgram& compute_program(std::string_view name, std::string_view source, std::size_t argument_bytes) {
    // GUI thread only, but a second caller must still wait rather than build twice.
    static std::mutex mutex;
    // std::map never moves its elements, so references returned earlier stay valid when new
    // programs are added. std::less<> lets a string_view be looked up without building a string.
    static std::map<std::string, ComputeProgram, std::less<>> programs;
    std::lock_guard lock(mutex);
    if (auto it = programs.find(name); it != programs.end()) return it->second;
    ComputeProgram p = build_compute_program(source, argument_bytes);
    return programs.emplace(std::string(name), p).first->second;
}

// The self-move check keeps the name from being deleted and then taken back from itself; the
// current name is released before the other one is adopted.
Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        if (name_ != 0) glDeleteTextures(1, &name_);
        name_ = std::exchange(other.name_, 0);
    }
    return *this;
}

Texture::~Texture() {
    if (name_ != 0) glDeleteTextures(1, &name_);
}

// A zero name from the driver is fatal, so a Texture from here always owns a real name.
Texture gen_texture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return Texture(non_zero(name));
}

void set_sampling(std::uint32_t target, std::int32_t filter) {
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    // Only the S and T wraps are set, so the R wrap of 3D targets is left as it is.
    if (target != GL_TEXTURE_1D_ARRAY) glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace quorlith::gl
