// Checks the screenshot `make run` prints: the picture exists and the three
// view regions of the window (display view top left, depth view bottom
// left, point cloud on the right) show frames, not one colour.
//   viewer_screenshot_check <png>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QRectF>

#include <cstdio>

namespace {

// Inner parts of the three views, as shares of the window.
struct Region {
    const char* name;
    QRectF share;
    double minOff;  // share of pixels off the region's commonest colour
};
const Region kRegions[] = {
    {"display view", {0.05, 0.20, 0.25, 0.25}, 0.5},
    {"depth view", {0.05, 0.58, 0.25, 0.24}, 0.5},
    {"point cloud", {0.45, 0.30, 0.40, 0.35}, 0.1},
};

bool check(const QImage& image, const Region& region) {
    const QRect r((int)(region.share.x() * image.width()), (int)(region.share.y() * image.height()),
                  (int)(region.share.width() * image.width()), (int)(region.share.height() * image.height()));
    QHash<QRgb, long> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y)];
    long total = 0, commonest = 0;
    for (long n : counts) {
        total += n;
        if (n > commonest) commonest = n;
    }
    const double off = total ? 1.0 - (double)commonest / (double)total : 0.0;
    std::printf("%s: %d colours, %.1f %% off the commonest\n", region.name, (int)counts.size(), 100.0 * off);
    return counts.size() >= 16 && off >= region.minOff;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_screenshot_check <png>\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    for (const Region& region : kRegions) ok = check(image, region) && ok;
    std::printf("%s\n", ok ? "frames in all three views" : "a view shows no frame");
    return ok ? 0 : 1;
}
