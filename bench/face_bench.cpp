// The face detector: for each photo named, the faces it finds (box and the
// windows that agreed, by cascade), the time of the detection alone on the
// grey copy and of the whole search (decoding included), and the face's share
// of the portrait's area with --fit crop and with --fit face. Then a
// 12-megapixel photo (the first one named, enlarged to 4000 x 3000): the same
// times, and the peak memory of `vexo-tool import --fit face --preview`
// against `--fit crop` on it, each a process of its own (getrusage).
//
// face_bench [--faces] PHOTO... (tests/photos/fetch.sh fetches the test photos;
// --faces: the faces alone, no 12-megapixel photo)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures/face_detect.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/png_file.hpp"
#include "tests/support/picture_fixtures.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of `work`, in milliseconds.
template <typename Work>
double median(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The grey copy the detector searches, made as the conversion makes it.
vexo::GreyImage greyCopy(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& name) {
    std::vector<std::string> warnings;
    const vexo::RgbImage whole = vexo::decodeWholePicture(bytes, name, warnings);
    const int longest = std::max(whole.size.width, whole.size.height);
    vexo::PictureSize copy = whole.size;
    if (longest > vexo::kFaceSearchSide) {
        copy = {whole.size.width * vexo::kFaceSearchSide / longest,
                whole.size.height * vexo::kFaceSearchSide / longest};
    }
    vexo::FitAccumulator fit(whole.size, copy,
                             {0, 0, whole.size.width, whole.size.height, 0, 0, copy.width, copy.height}, {});
    std::vector<vexo::LinearRgb> row(static_cast<std::size_t>(whole.size.width));
    for (int y = 0; y < whole.size.height; ++y) {
        for (int x = 0; x < whole.size.width; ++x) row[static_cast<std::size_t>(x)] = vexo::linearOf(whole.at(x, y));
        fit.add(y, 0, 1, row);
    }
    const vexo::LinearImage linear = fit.result();
    vexo::GreyImage grey{linear.size, {}};
    for (const vexo::LinearRgb& colour : linear.pixels) grey.pixels.push_back(vexo::greyOf(colour));
    return grey;
}

// The share of the portrait's 64 x 80 pixels that the face's box covers
// once fitted with `fit`, in per cent.
double faceShare(vexo::PictureSize picture, const vexo::PictureBox& face, vexo::FitOptions fit) {
    if (fit.findFace) fit.frame = vexo::portraitFrame(face, picture);
    const vexo::FitPlacement place = vexo::placementOf(picture, {64, 80}, fit);
    const double scaleX = static_cast<double>(place.targetWidth) / place.sourceWidth;
    const double scaleY = static_cast<double>(place.targetHeight) / place.sourceHeight;
    const double x0 = std::max<double>(place.targetX, place.targetX + (face.x - place.sourceX) * scaleX);
    const double y0 = std::max<double>(place.targetY, place.targetY + (face.y - place.sourceY) * scaleY);
    const double x1 = std::min<double>(place.targetX + place.targetWidth,
                                       place.targetX + (face.x + face.width - place.sourceX) * scaleX);
    const double y1 = std::min<double>(place.targetY + place.targetHeight,
                                       place.targetY + (face.y + face.height - place.sourceY) * scaleY);
    return x1 > x0 && y1 > y0 ? 100.0 * (x1 - x0) * (y1 - y0) / (64 * 80) : 0.0;
}

void report(const std::filesystem::path& photo, const std::vector<std::uint8_t>& bytes) {
    const vexo::GreyImage grey = greyCopy(bytes, photo);
    std::vector<std::string> warnings;
    const vexo::PictureSize shown = vexo::decodeWholePicture(bytes, photo, warnings).size;
    std::printf("%s: %d x %d, searched at %d x %d\n", photo.filename().c_str(), shown.width, shown.height,
                grey.size.width, grey.size.height);
    for (const vexo::LbpCascade& cascade : vexo::faceCascades()) {
        std::vector<vexo::FoundFace> faces;
        const double time = median(5, [&] { faces = vexo::findFaces(grey, cascade); });
        std::printf("  %-34s %6.1f ms:", cascade.name, time);
        for (const vexo::FoundFace& face : faces) {
            std::printf(" %d,%d,%d,%d (%d)", face.box.x, face.box.y, face.box.width, face.box.height, face.windows);
        }
        std::printf("%s\n", faces.empty() ? " none" : "");
    }
    std::optional<vexo::PictureBox> face;
    const double detect = median(5, [&] { (void)vexo::findFaces(grey); });
    const double whole = median(5, [&] { face = vexo::findPictureFace(bytes, photo, {}); });
    std::printf("  detection %.1f ms on the copy, %.1f ms with decoding;", detect, whole);
    if (!face) {
        std::printf(" no face\n");
        return;
    }
    vexo::FitOptions crop;
    vexo::FitOptions framed = *vexo::parseFit("face");
    std::printf(" face %d,%d,%d,%d: %.1f %% of the portrait with --fit crop, %.1f %% with --fit face\n", face->x,
                face->y, face->width, face->height, faceShare(shown, *face, crop), faceShare(shown, *face, framed));
}

// CPU seconds and peak resident memory (KiB) of one process, started by
// this program run again as `face_bench --measure COMMAND...`: a process
// started from a large one counts that one's memory as its own peak, so the
// measured command is forked from a small one.
std::pair<double, long> runMeasured(const std::string& self, const std::vector<std::string>& arguments) {
    std::string command = "'" + self + "' --measure";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    long peak = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %ld", &seconds, &peak) != 2)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    if (pipe != nullptr) pclose(pipe);
    return {seconds, peak};
}

int measure(char** command) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("%f %ld\n",
                usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--measure") return measure(argv + 2);
    if (argc < 2) {
        std::fprintf(stderr, "usage: face_bench PHOTO... (tests/photos/fetch.sh fetches them)\n");
        return 2;
    }
    // --faces: only the faces of each photo, without the 12-megapixel part.
    const bool facesOnly = std::string(argv[1]) == "--faces";
    for (int i = facesOnly ? 2 : 1; i < argc; ++i) report(argv[i], bytesOf(argv[i]));
    if (facesOnly) return 0;

    // 12 megapixels: the first photo enlarged to 4000 x 3000 (its middle part,
    // no stretch), written as a JPEG; nothing of it is kept in this process
    // while the tool runs (a child's peak memory counts its parent's at the spawn).
    const vexo::testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "twelve-megapixels.jpg";
    {
        std::vector<std::string> warnings;
        const vexo::RgbImage small = vexo::decodeWholePicture(bytesOf(argv[facesOnly ? 2 : 1]), argv[1], warnings);
        vexo::testing::RgbaImage large{{4000, 3000}, {}};
        large.pixels.reserve(4000 * 3000);
        const int side = std::min(small.size.width * 3 / 4, small.size.height);
        for (int y = 0; y < 3000; ++y) {
            for (int x = 0; x < 4000; ++x) {
                const vexo::Rgb colour = small.at((small.size.width - side * 4 / 3) / 2 + x * side / 3000,
                                                  (small.size.height - side) / 2 + y * side / 3000);
                large.pixels.push_back({colour.red, colour.green, colour.blue, 255});
            }
        }
        std::ofstream(file, std::ios::binary) << vexo::testing::jpegWith(large, {}, 0, false, 90);
    }
    const std::filesystem::path tool = std::filesystem::path(argv[0]).parent_path() / "vexo-tool";
    const std::string archive = (folder.path() / "kaodata.dat").string();
    runMeasured(argv[0], {tool.string(), "demo", archive});
    std::printf("\n%s: vexo-tool import --preview, CPU time and peak memory (median of 5, largest):\n",
                file.filename().c_str());
    for (const char* fit : {"crop", "face"}) {
        std::vector<double> times;
        long memory = 0;
        for (int i = 0; i < 5; ++i) {
            const auto [time, peak] =
                runMeasured(argv[0], {tool.string(), "import", archive, "1", file.string(), "--fit", fit, "--preview",
                                      (folder.path() / "preview.png").string()});
            times.push_back(time);
            memory = std::max(memory, peak);
        }
        std::sort(times.begin(), times.end());
        std::printf("    --fit %-4s  %6.0f ms  %6.1f MiB\n", fit, times[2] * 1000, memory / 1024.0);
    }
    report(file, bytesOf(file));
    return 0;
}
