// The live viewer's window: opens a live camera or a .kav recording through
// one camera object, grabs and retrieves frames on a detached frame thread
// and shows the display view, the depth view and the point cloud. One source
// for three builds: KAV_VIEWER_GPU selects DepthCamera with the CUDA views,
// otherwise StereoCamera with the CPU views; KAV_VIEWER_OBSTACLE makes the
// CPU build the obstacle viewer (obstacle detection started at every open,
// two obstacle views, the stixel-coloured cloud and the obstacle controls).
#pragma once

#include <QMainWindow>
#include <QString>

#include <kav/camera_types.h>
#include <kav/types.h>
#ifdef KAV_VIEWER_GPU
#include <kav/depth_camera.h>
#else
#include <kav/stereo_camera.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace kav::qwidget {
class CPUMouseQOpenGLWidget;
}
namespace Ui {
class MainWindow;
}
class MainWindowTestAccess;

class MainWindow : public QMainWindow {
    Q_OBJECT

 public:
#ifdef KAV_VIEWER_GPU
    using Camera = kav::tovi::DepthCamera;
#else
    using Camera = kav::tovi::StereoCamera;
#endif

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Frames the frame thread has handed to the display since construction.
    int framesShown() const { return frames_shown.load(); }

 protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

 signals:
    void signal_show();

 private slots:
    void slot_start();
    void slot_stop();
    void slot_image_type_changed(int row);
    void slot_depth_type_changed(int row);
    void slot_camera_changed(int row);
    void slot_resolution_changed(int row);
    void slot_mouse_pressed_image();
    void slot_mouse_pressed_depth();
    void slot_mouse_released_image();
    void slot_mouse_released_depth();
    void slot_mouse_moved_image();
    void slot_mouse_moved_depth();
    void slot_flip_changed(bool on);
    void slot_keep_ratio_changed(bool on);
    void slot_max_distance_changed(int value);
    void slot_min_distance_changed(int value);
    void slot_depth_mode_selected();
    void slot_kav_file_play_pause();
    void slot_kav_file_frame_index_changed(int frame);
    void slot_loop_changed(bool on);
    void slot_work_mode_selected();
    void slot_confidence_threshold_changed(int value);
    void slot_exposure_changed(int value);
    void slot_auto_exposure_changed(bool on);
    void slot_show_result();
    void slot_play_one_frame();
#ifdef KAV_VIEWER_OBSTACLE
    void slot_obstacle_parameter_changed1(int value);
    void slot_obstacle_parameter_changed2(int value);
    void slot_obstacle_using_imu_changed(bool on);
    void slot_show_tutorials();
#endif

 private:
    friend class MainWindowTestAccess;

    enum class MouseKind { Pressed, Released, Moved };

    bool open_camera();
    bool grab();
    void retrieve();
#ifdef KAV_VIEWER_GPU
    void init_openglwidget_cuda_resource();
    void uninit_openglwidget_cuda_resource();
#else
    void init_openglwidget_resource();
    void uninit_openglwidget_resource();
#endif
    void init_views();
    void uninit_views();
    void check_ratio();
    void update_points();
    // The read-out of update_points from the XYZ values `read` gives.
    void show_points(const std::function<bool(kav::Size2_<int>, kav::Size3_<float>*)>& read);
    void take_readout_snapshot();
    bool show_from_snapshot();
    void thread_grab_retrieve_show();

    void fill_resolution_list(int model);
    void change_view_type(int* type, int row);
    void mouse_changed(bool fromImage, MouseKind kind);
    void distance_changed(bool upper, int value);
    void show_distance_range();
    bool read_xyz(kav::Size2_<int> pixel, kav::Size3_<float>* xyz);
    void stop_frame_thread();
    void clear_frame_views();
    void show_replay_state(unsigned run);
    void post_replay_state();
    void show_replayed_frame(int position);
#ifdef KAV_VIEWER_OBSTACLE
    bool start_obstacle_detection_at_open(bool liveRoad);
    void apply_obstacle_min_height(int value);
    void apply_ground_min_area(int value);
    void reapply_obstacle_parameters();
    void reset_using_imu();
    bool prepare_obstacle_view(kav::qwidget::CPUMouseQOpenGLWidget* view, int type, kav::Size3_<int>* prepared);
#endif

    Ui::MainWindow* ui;
    Camera camera;
    int camera_index = 0;
    std::vector<int> camera_models;
    std::vector<kav::tovi::RESOLUTION_FPS_MODE> resolution_modes;
    kav::tovi::WORK_MODE work_mode = kav::tovi::WORK_MODE_FAST;
    kav::tovi::RESOLUTION_FPS_MODE resolution = kav::tovi::HD800_50FPS;
    kav::tovi::GrabParameters grab_parameters{true, kav::tovi::DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0};
    int image_type = 0;
    int depth_type = 0;
    kav::tovi::StereoParameters stereo_parameters{};
    int image_width = 0, image_height = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> finished{true};
    std::atomic<bool> flip{false};
    bool keep_ratio = true;
    float ratio_x = 1.0f, ratio_y = 1.0f;
    kav::Mat<unsigned char> mat_view = kav::emptyMat<unsigned char>();
    kav::Mat<unsigned char> mat_depth = kav::emptyMat<unsigned char>();
    kav::Mat<unsigned char> mat_left = kav::emptyMat<unsigned char>();
    kav::Mat<float> mat_xyz = kav::emptyMat<float>();
    kav::Size2_<int> point_pressed{-1, -1}, point_released{-1, -1};
    float distance_min = 0.0f, distance_max = 0.0f;
    std::chrono::system_clock::time_point time_retrieved{}, time_grab{};
    double calculation_time = 0.0;
    bool live_camera = true;
    // Read without the mutex by the mouse slots and the replay refresh;
    // written under frame_mutex.
    std::atomic<bool> playing{false};
    QString kav_file_path;
    bool loop = false;
    float max_exposure_time = 0.0f;
    bool auto_exposure = true;
#ifdef KAV_VIEWER_OBSTACLE
    // Whether obstacle detection was last started with IMU levelling.
    bool using_imu = false;
#endif
    kav::Size3_<float> xyz_released{}, xyz_pressed{};
    std::mutex frame_mutex;
#ifdef KAV_VIEWER_OBSTACLE
    // Handed whole to the camera object; the spin boxes rewrite the first four
    // fields. Ground-map pair as "Obstacle Min Height" 2 gives it.
    kav::tovi::ObstacleDetectionParameters obstacle_parameters{
        30, 40, 0.0036f, 0.0014f, std::numeric_limits<float>::infinity(), 20.0f, 50.0f};
    // Margins 0, not the camera's default 1.
    kav::tovi::ObstacleDetectionStixelsParameters stixels_parameters{10, 10, 0, 0, 10};
    // Width, height and channels each image view was prepared with; a view
    // of another shape is not handed to it.
    kav::Size3_<int> image_view_shape{0, 0, 0}, depth_view_shape{0, 0, 0};
#endif

    // Paint against copy: each view's copy is written under its own lock
    // (taken after frame_mutex) and read by its paint under the same lock.
    std::mutex image_view_mutex, depth_view_mutex, cloud_view_mutex;
    // Mouse positions are ignored until a Start has made usable ratios.
    bool ratios_usable = false;
    // One show in flight: set when the frame thread emits, cleared by the show.
    std::atomic<bool> show_pending{false};
    // What a frame's show needs when the frame thread is already in its next
    // step (the GUI thread does not wait for that step): the XYZ values at
    // the chosen points and the calculation time as of the last retrieve.
    // Taken by retrieve and emptied by clear_frame_views (both under
    // frame_mutex); the mouse slots publish the chosen points here.
    struct ReadoutSnapshot {
        kav::Size2_<int> pressed{-1, -1}, released{-1, -1};
        bool pressed_read = false, released_read = false;
        kav::Size3_<float> xyz_pressed{}, xyz_released{};
        double calculation_time = 0.0;
    };
    std::mutex readout_mutex;
    kav::Size2_<int> readout_pressed{-1, -1}, readout_released{-1, -1};
    ReadoutSnapshot readout;
    std::atomic<int> frames_shown{0};
    // Replay state for the queued widget refresh: the position of the last
    // retrieved frame and the frame thread's run (changed by Start and Stop).
    std::atomic<int> replay_position{0};
    std::atomic<unsigned> run_counter{0};
    std::atomic<bool> replay_refresh_pending{false};
};
