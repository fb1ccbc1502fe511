// The views fed as the viewers feed them, without a viewer to order the
// calls: a thread of its own copies images and clouds into each view kind in
// turn (under the view's paint lock, host and device setters alike) while
// the GUI thread paints it. Under ThreadSanitizer (.ci/run) a field that a
// paint reads outside the lock is reported; everywhere the last frames set
// must be the ones drawn and held.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QWidget>

#include <kav/qwidget/camera_control_qopengl_widget.h>
#include <kav/qwidget/mouse_qopengl_widget.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device_buffers_fixture.h"


namespace {

using kav::qwidget::CPUMouseQOpenGLWidget;
using kav::qwidget::CUDAMouseQOpenGLWidget;
using kav::qwidget::CUDAPointCloudQOpenGLWidget;
using kav::qwidget::PointCloudQOpenGLWidget;

constexpr int kW = 32, kH = 24;
constexpr size_t kColorBytes = size_t(kW) * kH * 4;
constexpr size_t kXyzFloats = size_t(kW) * kH * 3;

// A solid RGBA image of one colour.
std::vector<unsigned char> solid(unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> image(kColorBytes);
  for (size_t i = 0; i < image.size(); i += 4) {
    image[i] = r;
    image[i + 1] = g;
    image[i + 2] = b;
    image[i + 3] = 255;
  }
  return image;
}

// A cloud in front of the camera, shifted by `step`.
std::vector<float> cloud(int step) {
  std::vector<float> xyz(kXyzFloats);
  for (size_t i = 0; i < xyz.size(); i += 3) {
    xyz[i] = float(int(i / 3) % kW - kW / 2) * 10.f + float(step);
    xyz[i + 1] = float(int(i / 3) / kW - kH / 2) * 10.f;
    xyz[i + 2] = 1000.f;
  }
  return xyz;
}

class ViewThreads : public kav::test::DeviceBuffersTest {
 protected:
  template <class T>
  static std::vector<T> fromDevice(const T* device, size_t count) {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

QRgb centre(QOpenGLWidget* view) {
  const QImage image = view->grabFramebuffer();
  return image.pixel(image.width() / 2, image.height() / 2) | 0xff000000u;
}

TEST_F(ViewThreads, AThreadOfItsOwnFeedsEveryViewWhileTheyPaint) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* cpuImage = new CPUMouseQOpenGLWidget;
  auto* gpuImage = new CUDAMouseQOpenGLWidget;
  auto* cpuCloud = new PointCloudQOpenGLWidget;
  auto* gpuCloud = new CUDAPointCloudQOpenGLWidget;
  for (QWidget* view : {static_cast<QWidget*>(cpuImage), static_cast<QWidget*>(gpuImage),
                        static_cast<QWidget*>(cpuCloud), static_cast<QWidget*>(gpuCloud)}) {
    view->setMinimumSize(kW * 2, kH * 2);
    layout->addWidget(view);
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  std::mutex cpuImageMutex, gpuImageMutex, cpuCloudMutex, gpuCloudMutex;
  cpuImage->setKeepRatio(false);
  gpuImage->setKeepRatio(false);
  cpuImage->initResource(kW, kH, false);
  gpuImage->initResource(kW, kH, false);
  cpuCloud->initResource(kW, kH, 4);
  gpuCloud->initResource(kW, kH, 4);
  cpuImage->setPaintMutex(&cpuImageMutex);
  gpuImage->setPaintMutex(&gpuImageMutex);
  cpuCloud->setPaintMutex(&cpuCloudMutex);
  gpuCloud->setPaintMutex(&gpuCloudMutex);

  const std::vector<unsigned char> red = solid(200, 0, 0), blue = solid(0, 0, 200);
  const unsigned char* redDevice = toDevice(red);
  const unsigned char* blueDevice = toDevice(blue);
  std::vector<std::vector<float>> clouds = {cloud(0), cloud(5)};
  const float* cloudsDevice[2] = {toDevice(clouds[0]), toDevice(clouds[1])};

  // Frame k: even frames red from the host, odd ones blue from the device
  // (the CPU views switch the copy they draw each frame). One view at a
  // time, so that nothing else the two threads share (the emulation's
  // locks) orders a paint after the thread's last set.
  // The thread sets frames until the view has painted kPaints times, and
  // ends on an odd frame.
  constexpr int kPaints = 30;
  auto feedWhilePainting = [&](QOpenGLWidget* view, std::mutex& paintMutex, const std::function<void(int)>& set) {
    std::atomic<int> paints{0};
    std::atomic<bool> done{false};
    std::thread frames([&] {
      for (int k = 0;; ++k) {
        {
          std::lock_guard<std::mutex> lock(paintMutex);
          set(k);
        }
        if (k % 2 == 1 && paints >= kPaints) break;
        std::this_thread::yield();
      }
      done = true;
    });
    while (!done) {
      view->repaint();
      QCoreApplication::processEvents();
      ++paints;
    }
    frames.join();
  };
  auto hostColor = [&](int k) { return const_cast<unsigned char*>(k % 2 ? blue.data() : red.data()); };
  auto deviceColor = [&](int k) { return const_cast<unsigned char*>(k % 2 ? blueDevice : redDevice); };
  feedWhilePainting(cpuImage, cpuImageMutex, [&](int k) {
    if (k % 2) {
      cpuImage->setImagePointerGPU(deviceColor(k));
    } else {
      cpuImage->setImagePointer(hostColor(k));
    }
  });
  feedWhilePainting(gpuImage, gpuImageMutex, [&](int k) { gpuImage->setImagePointer(deviceColor(k)); });
  feedWhilePainting(cpuCloud, cpuCloudMutex, [&](int k) {
    cpuCloud->setPointCloudPointer(clouds[size_t(k % 2)].data());
    if (k % 2) {
      cpuCloud->setImagePointerGPU(deviceColor(k));
    } else {
      cpuCloud->setImagePointer(hostColor(k));
    }
  });
  feedWhilePainting(gpuCloud, gpuCloudMutex, [&](int k) {
    gpuCloud->setPointCloudPointer(const_cast<float*>(cloudsDevice[k % 2]));
    gpuCloud->setImagePointer(deviceColor(k));
  });

  // The last frame (odd: blue, from the device) is what the views hold and draw.
  EXPECT_EQ(centre(cpuImage), qRgb(0, 0, 200));
  EXPECT_EQ(centre(gpuImage), qRgb(0, 0, 200));
  EXPECT_EQ(fromDevice(cpuImage->getImagePointerGPU(), kColorBytes), blue);
  EXPECT_EQ(fromDevice(cpuCloud->getImagePointerGPU(), kColorBytes), blue);
  EXPECT_EQ(std::vector<float>(cpuCloud->getPointCloudPointer(), cpuCloud->getPointCloudPointer() + kXyzFloats),
            clouds[1]);
  EXPECT_EQ(fromDevice(gpuCloud->getImagePointer(), kColorBytes), blue);
  EXPECT_EQ(fromDevice(gpuCloud->getPointCloudPointer(), kXyzFloats), clouds[1]);
  cpuCloud->grabFramebuffer();  // a paint downloads the device colour into the host copy
  EXPECT_EQ(std::vector<unsigned char>(cpuCloud->getImagePointer(), cpuCloud->getImagePointer() + kColorBytes), blue);

  cpuImage->uninitResource();
  gpuImage->uninitResource();
  cpuCloud->uninitResource();
  gpuCloud->uninitResource();
}

}  // namespace
