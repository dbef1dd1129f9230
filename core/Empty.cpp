// Placeholder translation unit for a library that has no sources of its own yet.
namespace {
[[maybe_unused]] int krelvanEmptyUnit = 0;
}
