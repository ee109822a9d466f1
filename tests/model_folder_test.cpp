// The rule for files a model names: read from inside the model's folder and
// its subfolders only, regular files only, never held by a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene/model_folder.h"

namespace tessmar {
namespace {

// root/ holds outside.png; root/model/ the model, its texture, a subfolder
// with another, a link leading out, a FIFO and a folder named like a file.
struct CModelTree {
    std::string root;
    CModelTree() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a string literal.
        char name[] = "/tmp/tessmar_folder_XXXXXX";
        root = mkdtemp(name) != nullptr ? name : "/tmp";
        mkdir((root + "/model").c_str(), 0700);
        mkdir((root + "/model/maps").c_str(), 0700);
        mkdir((root + "/model/dir.png").c_str(), 0700);
        write("/outside.png", "secret");
        write("/model/m.obj", "v 0 0 0\n");
        write("/model/tex.png", "texel");
        write("/model/maps/wood.jpg", "wood!");
        // The target is absolute and sits one level above model/, so the link's own name looks
        // inside while the file it reaches is not.
        symlink((root + "/outside.png").c_str(), (root + "/model/link.png").c_str());
        // A relative target resolves from the link's own folder, so this one reaches
        // model/maps/wood.jpg and stays inside.
        symlink("maps/wood.jpg", (root + "/model/inner_link.jpg").c_str());
        // Nothing ever opens the writing end, so a plain blocking open for reading would hang the
        // test here.
        mkfifo((root + "/model/fifo.png").c_str(), 0600);
    }
    // The name is appended to root as it stands, so it must begin with a slash.
    void write(const std::string& name, const std::string& text) const {
        FILE* f = std::fopen((root + name).c_str(), "wb");
        if (f == nullptr) return;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    ~CModelTree() {
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
    }
};

TEST(ModelFolder, ReadsOnlyRegularFilesInsideTheModelsFolder) {
    const CModelTree tree;
    const std::string model = tree.root + "/model/m.obj";
    struct CCase {
        const char* name;
        std::string file;
        const char* content;  // null: refused
        const char* why;      // part of the reason when refused
    };
    // The rows with absolute paths embed tree.root, so the tree has to exist before this table is
    // built.
    const CCase cases[] = {
        {"beside the model", "tex.png", "texel", nullptr},
        {"in a subfolder", "maps/wood.jpg", "wood!", nullptr},
        {"backslashes", "maps\\wood.jpg", "wood!", nullptr},
        {"absolute, inside", tree.root + "/model/tex.png", "texel", nullptr},
        {"a link that stays inside", "inner_link.jpg", "wood!", nullptr},
        {"up and out", "../outside.png", nullptr, "outside"},
        {"absolute, outside", tree.root + "/outside.png", nullptr, "outside"},
        {"a link leading out", "link.png", nullptr, "outside"},
        {"a system file", "/etc/passwd", nullptr, "outside"},
        {"a FIFO (would block a plain open)", "fifo.png", nullptr, "regular"},
        {"a folder", "dir.png", nullptr, "regular"},
        {"missing", "none.png", nullptr, "cannot open"},
        {"empty name", "", nullptr, "no file"},
    };
    for (const CCase& c : cases) {
        // Fresh strings for each case, so bytes or a reason left by an earlier one cannot satisfy
        // a check.
        std::string bytes, why;
        // The bound of 1048576 bytes is far above the few bytes in each file, so size plays no
        // part in these refusals.
        const bool read = readModelFile(model, c.file, 1 << 20, &bytes, &why);
        if (c.content != nullptr) {
            EXPECT_TRUE(read) << c.name << ": " << why;
            EXPECT_EQ(bytes, c.content) << c.name;
        } else {
            EXPECT_FALSE(read) << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        }
    }
    std::string bytes, why;
    // tex.png holds 5 bytes and was read above under the larger bound; with a bound of 3 the read
    // must fail, not return a cut-off "tex".
    EXPECT_FALSE(readModelFile(model, "tex.png", 3, &bytes, &why)) << "larger than the bound";
    EXPECT_EQ(modelFolderOf("m.obj"), ".");
    // The slash is kept for a model directly under the root; cutting at the last slash alone would
    // leave an empty name.
    EXPECT_EQ(modelFolderOf("/m.obj"), "/");
    EXPECT_EQ(modelFolderOf("a/b/m.obj"), "a/b");
}

}  // namespace
}  // namespace tessmar
