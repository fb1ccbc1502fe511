// The widget kit's per-frame paths against bare GL doing the same work, in
// one GL context on llvmpipe, each frame ended by glFinish. Every iteration
// runs the kit's path and its peer back to back; the reported time is the
// kit's, and the counter "ratio" is kit time / peer time over the run.
//   image: setImagePointer (host or device copy) and the paint of the CPU
//          image view, against glTexSubImage2D of the same RGBA bytes and
//          the same quad (with the same clear).
//   cloud: the copy into the point-cloud view and its paint of the cloud
//          alone, host and device, against two glBufferSubData calls and
//          glDrawArrays of the same data.
//   whole paint: the host point-cloud view with frustum, axes and model.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QTest>

#include <cuda_runtime_api.h>

#include <kav/qwidget/camera_control_qopengl_widget.h>
#include <kav/qwidget/mouse_qopengl_widget.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1280, kH = 720;
constexpr size_t kPoints = size_t(kW) * kH;

template <class View>
struct Open : View {
  using View::paintGL;
};

struct Data {
  std::vector<unsigned char> rgba;
  std::vector<float> xyz;
  void* deviceRgba = nullptr;
  void* deviceXyz = nullptr;

  Data() : rgba(kPoints * 4), xyz(kPoints * 3) {
    std::mt19937 random(5);
    for (auto& b : rgba) b = (unsigned char)random();
    std::uniform_real_distribution<float> across(-2000.f, 2000.f), depth(500.f, 6000.f);
    for (size_t i = 0; i < kPoints; ++i) {
      xyz[3 * i] = across(random);
      xyz[3 * i + 1] = across(random) * 0.6f;
      xyz[3 * i + 2] = depth(random);
    }
    cudaMalloc(&deviceRgba, rgba.size());
    cudaMalloc(&deviceXyz, xyz.size() * 4);
    cudaMemcpy(deviceRgba, rgba.data(), rgba.size(), cudaMemcpyHostToDevice);
    cudaMemcpy(deviceXyz, xyz.data(), xyz.size() * 4, cudaMemcpyHostToDevice);
  }
};

Data& data() {
  static Data d;
  return d;
}

template <class View>
std::unique_ptr<Open<View>> shownView() {
  auto view = std::make_unique<Open<View>>();
  view->resize(kW, kH);
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get())) std::fprintf(stderr, "qwidget_bench: the view was not exposed\n");
  return view;
}

// Runs kit and peer alternately; reports the kit's time and the ratio.
template <class Kit, class Peer>
void compare(benchmark::State& state, Kit kit, Peer peer) {
  double kitSeconds = 0, peerSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    kit();
    glFinish();
    auto t1 = Clock::now();
    peer();
    glFinish();
    auto t2 = Clock::now();
    const double k = std::chrono::duration<double>(t1 - t0).count();
    kitSeconds += k;
    peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(k);
  }
  state.counters["ratio"] = peerSeconds > 0 ? kitSeconds / peerSeconds : 0;
}

// The bare quad the image view draws, from a texture of our own.
struct ImagePeer {
  GLuint texture = 0;
  ImagePeer() {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ~ImagePeer() { glDeleteTextures(1, &texture); }
  void frame(const unsigned char* bytes) const {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    glBegin(GL_QUADS);
    glColor3f(1, 1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, 1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, 1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
};

void imageView(benchmark::State& state, bool fromDevice) {
  auto view = shownView<kav::qwidget::CPUMouseQOpenGLWidget>();
  view->setKeepRatio(false);
  view->initResource(kW, kH, false);
  view->makeCurrent();
  ImagePeer peer;
  Data& d = data();
  compare(
      state,
      [&] {
        if (fromDevice) {
          view->setImagePointerGPU(static_cast<unsigned char*>(d.deviceRgba));
        } else {
          view->setImagePointer(d.rgba.data());
        }
        view->paintGL();
      },
      [&] {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        peer.frame(d.rgba.data());
      });
  view->doneCurrent();
}

void BM_ImageViewHost(benchmark::State& state) { imageView(state, false); }
void BM_ImageViewDevice(benchmark::State& state) { imageView(state, true); }
BENCHMARK(BM_ImageViewHost)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageViewDevice)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two glBufferSubData calls and glDrawArrays of the same cloud.
struct CloudPeer {
  QOpenGLFunctions* gl;
  GLuint buffer = 0;
  explicit CloudPeer(QOpenGLFunctions* f) : gl(f) {
    gl->glGenBuffers(1, &buffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kPoints * 16), nullptr, GL_DYNAMIC_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ~CloudPeer() { gl->glDeleteBuffers(1, &buffer); }
  void frame(const Data& d) const {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(kPoints * 4), d.rgba.data());
    gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(kPoints * 4), GLsizeiptr(kPoints * 12), d.xyz.data());
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    glVertexPointer(3, GL_FLOAT, 0, reinterpret_cast<const void*>(kPoints * 4));
    glDrawArrays(GL_POINTS, 0, GLsizei(kPoints));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
};

template <class View>
void cloudView(benchmark::State& state, bool fromDevice, bool whole) {
  auto view = shownView<View>();
  view->initResource(kW, kH, 4);
  view->setFocalLength(700, 700);
  view->setDepthRange(300, 6000);
  if (!whole) {
    view->setShowCamera(false);
    view->setShowAxes(false);
    view->setShowFov(false);
  }
  view->makeCurrent();
  CloudPeer peer(view->context()->functions());
  Data& d = data();
  compare(
      state,
      [&] {
        if (fromDevice) {
          view->setImagePointer(static_cast<unsigned char*>(d.deviceRgba));
          view->setPointCloudPointer(static_cast<float*>(d.deviceXyz));
        } else {
          view->setImagePointer(d.rgba.data());
          view->setPointCloudPointer(d.xyz.data());
        }
        view->paintGL();
      },
      [&] { peer.frame(d); });
  view->doneCurrent();
}

void BM_PointCloudViewHost(benchmark::State& state) {
  cloudView<kav::qwidget::PointCloudQOpenGLWidget>(state, false, false);
}
void BM_PointCloudViewDevice(benchmark::State& state) {
  cloudView<kav::qwidget::CUDAPointCloudQOpenGLWidget>(state, true, false);
}
void BM_PointCloudViewWholePaint(benchmark::State& state) {
  cloudView<kav::qwidget::PointCloudQOpenGLWidget>(state, false, true);
}
BENCHMARK(BM_PointCloudViewHost)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudViewDevice)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudViewWholePaint)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QSurfaceFormat format;
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  format.setSamples(0);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
