// Checks of the saved worlds (worldimage.h) on their own, under the address
// sanitizer: what an input changes, frees or allocates is gone after a
// restore, each world keeps its own state, and misuse stops the program.
// Run with and without the kernel's page tracker (ZV_FUZZ_NO_PAGE_TRACKER).
#include <sanitizer/asan_interface.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "worldimage.h"

namespace {

int g_failures = 0;

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

// World state: a global, and what the worlds allocate.
int g_counter = 0;
std::vector<int>* g_shared = nullptr; // made by the base, used by every world

struct Thing {
    int key;
    std::vector<uint8_t> bytes;
    std::string name;
};

void Base()
{
    g_counter = 100;
    g_shared = new std::vector<int>{1, 2, 3};
    g_shared->reserve(64); // later worlds keep using this buffer
}

void* Make(int key)
{
    g_counter += key;
    g_shared->push_back(key);
    auto* t = new Thing{key, std::vector<uint8_t>(20000, static_cast<uint8_t>(key)), "world " + std::to_string(key)};
    return t;
}

Thing* Enter(int key)
{
    return static_cast<Thing*>(zvfuzz::PreparedWorld(key, Base, Make));
}

bool Pristine(const Thing* t, int key)
{
    if (t->key != key || t->bytes.size() != 20000 || t->name != "world " + std::to_string(key)) return false;
    for (uint8_t b : t->bytes)
        if (b != key) return false;
    return g_counter == 100 + key && g_shared->size() == 4 && g_shared->back() == key;
}

// An input that changes, grows, frees and allocates everything it can.
void* Trample(Thing* t)
{
    ++g_counter;
    g_shared->assign(50, -1);
    t->bytes.assign(100000, 0xEE); // a new, larger buffer; the old one freed
    t->name = "trampled, and long enough to leave the small-string buffer";
    auto* fresh = new std::vector<int>(1000, 7);
    delete t;
    return fresh;
}

// Runs `f` in a child process; true when it failed (a signal or the
// sanitizer's exit status) and its error output held `message`.
template <class F>
bool Dies(F f, const char* message)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        f();
        _exit(0);
    }
    close(pipeFds[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool failed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    return failed && err.find(message) != std::string::npos;
}

bool LateFlag()
{
    static bool once = true; // first made during an input
    return once;
}

std::vector<int>& LateVector()
{
    static std::vector<int> v(16, 1); // first made during an input, in world memory
    return v;
}

} // namespace

int main()
{
    if (zvfuzz::FreshWorlds()) {
        std::fprintf(stderr, "worldimage_check: runs on saved worlds only\n");
        return 2;
    }
    zvfuzz::WorldMemory memory;

    // What an input does is undone, however often; addresses stay the same.
    Thing* first = Enter(1);
    Expect(Pristine(first, 1), "a world starts as made");
    for (int round = 0; round < 3; ++round) {
        void* fresh = Trample(first);
        Thing* again = Enter(1);
        Expect(again == first, "a restored world lies at the same address");
        Expect(Pristine(again, 1), "a restored world is as made, after its memory was changed and freed");
        Expect(__asan_address_is_poisoned(fresh), "memory allocated during an input is poisoned after a restore");
    }

    // Worlds built later keep their own state and share the base's storage.
    Thing* second = Enter(2);
    Expect(Pristine(second, 2), "a second world starts as made, from the base");
    for (int round = 0; round < 4; ++round) {
        const int key = 1 + round % 2;
        Thing* t = Enter(key);
        Expect(Pristine(t, key), "worlds taken in turn each come back as made");
        Trample(t);
    }
    Thing* third = Enter(3);
    Expect(Pristine(third, 3), "a world built after others were trampled starts from the base as made");
    Expect(Pristine(Enter(1), 1) && Pristine(Enter(3), 3) && Pristine(Enter(2), 2), "all three come back");

    // A static first made during an input keeps its value; one that holds
    // world memory cannot survive a restore and stops the program.
    Enter(1);
    Expect(LateFlag(), "a late static is made");
    Enter(2);
    Expect(LateFlag(), "a late static without world memory keeps its value");
    Expect(Dies(
               [] {
                   Enter(1);
                   LateVector();
                   Enter(2);
               },
               "holds world memory"),
           "a late static holding world memory stops the restore");

    // Misuse of world memory is reported.
    Expect(Dies(
               [] {
                   auto* p = new int(1);
                   delete p;
                   delete p;
               },
               "double free of world memory"),
           "a double free is caught");
    Expect(Dies(
               [] {
                   auto* p = new std::vector<int>(8, 1);
                   volatile char* bytes = reinterpret_cast<char*>(p);
                   delete p;
                   std::printf("%d\n", bytes[0]);
               },
               "use-after-poison"),
           "a use after free is caught");
    Expect(Dies(
               [] {
                   volatile char* p = new char[24];
                   p[24] = 1;
               },
               "use-after-poison"),
           "a write past an allocation is caught");

    if (g_failures) return 1;
    std::printf("worldimage_check: all checks passed\n");
    return 0;
}
