// Linked into the fuzz targets whose parsers never run GLib's code: their
// allocations' stacks are unwound by frame pointers, not by the full
// unwinder the program's own leak list needs, which costs ten times the runs.
extern "C" const char* dashrec_asan_options()
{
    return "fast_unwind_on_malloc=1";
}
