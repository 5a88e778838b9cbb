#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/log.h"

// Everything here runs on the GUI thread, which owns the GL context, except
// gl_debug_message_callback, which a driver may call on a thread of its own.
namespace quorlith::gl {

using GLname = std::uint32_t;
using GLenumValue = std::uint32_t;

inline constexpr GLenumValue kVertexShader = 0x8B31;
inline constexpr GLenumValue kFragmentShader = 0x8B30;
inline constexpr GLenumValue kComputeShader = 0x91B9;

// Stands for the window's GL function table. The functions themselves come from
// libepoxy; holding a context proves that one was made current and set up.
class GlContext {
public:
    GlContext() = default;
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
};

// Set once by the application creator; a second call keeps the first handle and answers false.
bool set_gl_context(std::shared_ptr<const GlContext> context);
// Fatal "GL Context not initialized" before set_gl_context.
const GlContext& require_gl_context();
bool has_gl_context();

// Fatal "expected non-zero GL name" for a zero name.
GLname non_zero(GLname name);

GLname compile_shader(const GlContext& gl, std::string_view source, GLenumValue type);
// Detaches and deletes the shaders.
GLname link_program(const GlContext& gl, std::span<const GLname> shaders);

// The verdict of a compile or link: any failure is fatal, with or without a log.
void check_build_status(bool ok, std::string_view prefix, std::string_view info_log);

// "Invalid enum." ... "Other Error. (502)"
std::string gl_error_text(GLenumValue error);
// Reads the GL error state; fatal with gl_error_text when it is set.
void check_gl_error();

// Switches GL_DEBUG_OUTPUT on (asynchronous) and installs gl_debug_message_callback.
void enable_debug_output(const GlContext& gl);
// A marker message: source APPLICATION, type MARKER, id 0, severity NOTIFICATION.
void insert_debug_marker(std::string_view text);

// Signature of GLDEBUGPROC. Never throws.
void gl_debug_message_callback(GLenumValue source, GLenumValue type, GLname id, GLenumValue severity,
                               int length, const char* message, const void* user) noexcept;

struct DebugRecord {
    log::Level level;
    std::string text;
};
// What the callback logs, or none when the severity is not logged. Invalid UTF-8 is
// replaced by U+FFFD. A negative length means a zero-terminated message.
std::optional<DebugRecord> format_debug_message(GLenumValue source, GLenumValue type, GLname id,
                                                GLenumValue severity, int length, const char* message);

struct GlInfo {
    std::string vendor;
    std::string renderer;
    std::string version;
    std::string shading_language_version;
};
// Reads the four driver strings once; later calls keep the first answer.
void build_gl_info(const GlContext& gl);
// Fatal before build_gl_info.
GlInfo get_gl_info();

// Lazily built objects: built on first use, never rebuilt or deleted.
struct ComputeProgram {
    GLname program = 0;
    GLname argument_buffer = 0;
};
struct TileTransferPrograms {
    GLname upload = 0;
    GLname download = 0;
    GLname buffer = 0;
};
struct TileVertexArray {
    GLname vertex_array = 0;
    GLname quad_buffer = 0;
    GLname instance_buffer = 0;
};

inline constexpr std::size_t kTransferBufferBytes = 262'148;
inline constexpr std::size_t kMipmapArgsBytes = 24;
inline constexpr std::size_t kTileInstanceBytes = 24;
inline constexpr std::size_t kTileInstanceCapacity = 256;

GLname float_tile_program();
GLname rgba_tile_program();
const TileVertexArray& tile_vertex_array();
const TileTransferPrograms& tile_transfer_programs();
const ComputeProgram& float_mipmap_program();
const ComputeProgram& rgba_mipmap_program();
// Registry for compute programs defined elsewhere (the derivative shaders): the
// first call under a name builds the program and its argument buffer; later calls
// return it and ignore the other arguments.
const ComputeProgram& compute_program(std::string_view name, std::string_view source,
                                      std::size_t argument_bytes);

namespace shaders {
extern const std::string_view kTileVertex;
extern const std::string_view kColormapFragment;
extern const std::string_view kRgbaFragment;
extern const std::string_view kUploadCompute;
extern const std::string_view kDownloadCompute;
extern const std::string_view kFloatMipmapCompute;
extern const std::string_view kRgbaMipmapCompute;
} // namespace shaders

// Move-only owner of a texture name; deletes it on the GUI thread that destroys it.
class Texture {
public:
    Texture() = default;
    explicit Texture(GLname name) : name_(name) {}
    Texture(Texture&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();
    GLname get() const { return name_; }
    GLname release() { return std::exchange(name_, 0); }

private:
    GLname name_ = 0;
};

// A fresh texture name, owned (fatal when the driver gives none). Not yet bound: a texture
// view needs a name that has never been bound.
Texture gen_texture();
// Filtering (`filter` for both minification and magnification) and clamped edges for the
// texture bound to `target`; a 1D array has no T edge.
void set_sampling(std::uint32_t target, std::int32_t filter);

} // namespace quorlith::gl
