/*
 * Checks that the process's OpenGL context is 4.3 core or newer and that a compute shader runs on
 * it. compile_compute builds a one-shader program; the compute test dispatches it into a storage
 * buffer and reads every value back.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace {

GLuint compile_compute(const char* src, std::string* log) {
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char buf[2048] = {};
    // The info log is copied into the caller's string even when compilation succeeded, so a
    // failing assertion can print it.
    glGetShaderInfoLog(shader, sizeof buf, nullptr, buf);
    *log = buf;
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // Deleting the shader after linking is allowed; GL frees it only once the program that holds
    // it is deleted.
    glDeleteShader(shader);
    // A compile failure also fails the link, so only the link status decides the result, and 0
    // means failure.
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok ? program : 0;
}

TEST(HeadlessGl, ContextIsOpenGl43CoreOrNewer) {
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    // Folds the version into one number: 4.6 gives 46, which passes, while 4.2 gives 42, which
    // fails.
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST(HeadlessGl, ComputeShaderWritesAStorageBuffer) {
    const char* src = R"(#version 430
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Data { float v[]; };
void main() { uint i = gl_GlobalInvocationID.x; v[i] = float(i) * 0.5 + 1.0; })";
    // Earlier tests in this process may have left an error flag set.
    while (glGetError() != GL_NO_ERROR) {
    }
    std::string log;
    GLuint program = compile_compute(src, &log);
    ASSERT_NE(program, 0u) << log;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 256 * sizeof(float), nullptr, GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    glUseProgram(program);
    // Four work groups of 64 invocations make 256, one for each float in the buffer.
    glDispatchCompute(4, 1, 1);
    // Makes the shader's writes visible to the read-back that follows.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<float> out(256);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 256 * sizeof(float), out.data());
    // For example, index 3 must hold 3 × 0.5 + 1 = 2.5.
    for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(out[i], i * 0.5f + 1.0f) << i;
    glDeleteBuffers(1, &buffer);
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
