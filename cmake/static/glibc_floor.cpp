// The two glibc functions newer than 2.34 that the statically linked GCC
// runtime calls, defined here from older ones so that the portable program
// runs on glibc 2.34 (the RPM hosts' oldest): the link binds the runtime's
// calls to these definitions instead of the host library's. The packaging
// test checks that the RPM asks for no newer glibc.
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Search {
    std::uintptr_t address;
    dl_find_object* result;
    bool found;
};

int find_in_object(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    const void* eh_frame = nullptr;
    bool contains = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            start = begin < start ? begin : start;
            end = begin + segment.p_memsz > end ? begin + segment.p_memsz : end;
            contains =
                contains || (search->address >= begin && search->address < begin + segment.p_memsz);
        } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
            eh_frame = reinterpret_cast<const void*>(begin);
        }
    }
    if (!contains)
        return 0;
    std::memset(search->result, 0, sizeof *search->result);
    search->result->dlfo_map_start = reinterpret_cast<void*>(start);
    search->result->dlfo_map_end = reinterpret_cast<void*>(end);
    search->result->dlfo_eh_frame = const_cast<void*>(eh_frame);
    search->found = true;
    return 1;
}

}  // namespace

// glibc 2.35: the unwinder's lookup of the object that holds a code address
// and its unwind table, answered by walking the loaded objects as the
// unwinder itself does on older glibc.
extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
    Search search{reinterpret_cast<std::uintptr_t>(address), result, false};
    dl_iterate_phdr(find_in_object, &search);
    return search.found ? 0 : -1;
}

// glibc 2.36: std::random_device's default source. Like glibc's, it never
// fails: the kernel's generator, else the process ends.
extern "C" std::uint32_t arc4random() noexcept {
    std::uint32_t value;
    for (;;) {
        ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
        if (got < 0 && errno != EINTR)
            std::abort();
    }
}
