#include "main_window.h"

#include "viewer_rules.h"
#include "window_fit.h"

#ifdef KAV_VIEWER_GPU
#include "ui_mainwindow_gpu.h"
#include <kav/cuda_functions.h>
#include <kav/qwidget/opengl_utils.h>
#elif defined(KAV_VIEWER_OBSTACLE)
#include "ui_mainwindow_obstacle.h"
#else
#include "ui_mainwindow.h"
#endif

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QThread>

#include <cmath>
#include <thread>

namespace {

using namespace kav;
using namespace kav::tovi;

constexpr QSize kFormSize(2500, 1400);

#ifdef KAV_VIEWER_GPU
constexpr MAT_TYPE kViewMemory = MAT_TYPE_GPU;
#define KAV_VIEWER_MEMORY , kViewMemory
#else
#define KAV_VIEWER_MEMORY
#endif

void showError(const QString& text) {
    QMessageBox::information(nullptr, QObject::tr("Error"), text, QMessageBox::Ok);
}

#ifndef KAV_VIEWER_OBSTACLE
QString depthTypeName(int type) {
    return QString::number(type);
}
#endif

#ifdef KAV_VIEWER_OBSTACLE
// The obstacle views in enumerator order (row = OBSTACLE_VIEW_TYPE value).
constexpr const char* kObstacleViewNames[] = {"Image With Obstacle", "Image With Ground", "Top View",
                                              "Ground Map",          "Image With Stixels", "Stixels"};
constexpr int kObstacleViewCount = (int)(sizeof kObstacleViewNames / sizeof kObstacleViewNames[0]);

QString obstacleStartError(RESULT_CODE code) {
    return QObject::tr("Start obstacle detection failed: \r\n") + QString::fromUtf8(result_code2str(code).c_str());
}
#endif

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    ui->setupUi(this);
#ifdef KAV_VIEWER_GPU
    kav::OpenGLUtilsCUDA::selectGLDevice(-1);
#endif
    kav::apps::fitWindowToPrimaryScreen(this, kFormSize);
    ui->checkBoxKeepRatio->hide();

    camera_models = camera.getAvailableCameraNames();
    for (int model : camera_models) ui->comboBoxCamera->addItem(QString::fromUtf8(kav::viewer::cameraModelText(model)));
    ui->comboBoxCamera->addItem(tr("select .kav file"));
    if (camera_models.empty()) {
        live_camera = false;
        ui->btnStart->setEnabled(false);
        ui->comboBoxResolution->setEnabled(false);
    } else {
        live_camera = true;
        camera_index = 0;
        fill_resolution_list(camera_models[0]);
    }

#ifdef KAV_VIEWER_OBSTACLE
    for (const char* name : kObstacleViewNames) {
        ui->comboBoxImageType->addItem(tr(name));
        ui->comboBoxDepthType->addItem(tr(name));
    }
    ui->comboBoxImageType->setCurrentIndex(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND);
    image_type = OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND;
    ui->comboBoxDepthType->setCurrentIndex(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS);
    depth_type = OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS;
    // The legend is fixed once: the lower view is no depth view.
    ui->labelFar->setText(tr("Far"));
    ui->labelNear->setText(tr("Near"));
    ui->indicatorDistance->set_color(true);
    ui->indicatorDistance->update();
#else
    for (const char* name : {"Left", "Right", "SBS", "Anaglyph", "Overlay", "Left Gray", "Right Gray"})
        ui->comboBoxImageType->addItem(tr(name));
    ui->comboBoxImageType->setCurrentIndex(0);
    for (const char* name : {"Distance (Z)", "Distance (Z) (Color)", "Confidence"})
        ui->comboBoxDepthType->addItem(tr(name));
    ui->comboBoxDepthType->setCurrentIndex(0);
#endif

    ui->btnStop->hide();
    ui->labelVersion->setText(tr("v ") + tr("1.6.0"));

    // The maximum first: values set before it would be clamped to the old one.
    auto* span = ui->horizontalSliderDistanceRange;
    span->setHandleMovementMode(kav::qwidget::QxtSpanSlider::NoCrossing);
    span->setMaximum(0);
    span->setLowerPosition(0);
    span->setUpperPosition((int)distance_max);
    span->setLowerValue(0);
    span->setUpperValue(0);
    span->setSingleStep(50);
    span->setEnabled(false);

    ui->groupBoxExposure->hide();
    ui->groupBoxKavReplay->hide();

    connect(ui->btnStart, &QPushButton::clicked, this, &MainWindow::slot_start);
    connect(ui->btnStop, &QPushButton::clicked, this, &MainWindow::slot_stop);
    connect(ui->comboBoxImageType, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::slot_image_type_changed);
    connect(ui->comboBoxDepthType, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::slot_depth_type_changed);
    connect(ui->comboBoxCamera, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::slot_camera_changed);
    connect(ui->comboBoxResolution, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::slot_resolution_changed);
    connect(ui->oglWImage, &kav::qwidget::MouseQOpenGLWidget::mouse_released, this, &MainWindow::slot_mouse_released_image);
    connect(ui->oglWImage, &kav::qwidget::MouseQOpenGLWidget::mouse_pressed, this, &MainWindow::slot_mouse_pressed_image);
    connect(ui->oglWImage, &kav::qwidget::MouseQOpenGLWidget::mouse_moved, this, &MainWindow::slot_mouse_moved_image);
    connect(ui->oglWDepth, &kav::qwidget::MouseQOpenGLWidget::mouse_released, this, &MainWindow::slot_mouse_released_depth);
    connect(ui->oglWDepth, &kav::qwidget::MouseQOpenGLWidget::mouse_pressed, this, &MainWindow::slot_mouse_pressed_depth);
    connect(ui->oglWDepth, &kav::qwidget::MouseQOpenGLWidget::mouse_moved, this, &MainWindow::slot_mouse_moved_depth);
    connect(ui->checkBoxFlip, &QCheckBox::toggled, this, &MainWindow::slot_flip_changed);
    connect(ui->checkBoxKeepRatio, &QCheckBox::toggled, this, &MainWindow::slot_keep_ratio_changed);
    connect(span, &kav::qwidget::QxtSpanSlider::upperValueChanged, this, &MainWindow::slot_max_distance_changed);
    connect(span, &kav::qwidget::QxtSpanSlider::lowerValueChanged, this, &MainWindow::slot_min_distance_changed);
    connect(ui->radioButtonStandard, &QRadioButton::clicked, this, &MainWindow::slot_depth_mode_selected);
    connect(ui->radioButtonFill, &QRadioButton::clicked, this, &MainWindow::slot_depth_mode_selected);
    connect(ui->btnKavFilePlayPause, &QPushButton::clicked, this, &MainWindow::slot_kav_file_play_pause);
    connect(ui->horizontalSliderKavFileReplay, &QSlider::valueChanged, this, &MainWindow::slot_kav_file_frame_index_changed);
    connect(ui->checkBoxLoop, &QCheckBox::toggled, this, &MainWindow::slot_loop_changed);
    connect(ui->radioButtonFast, &QRadioButton::clicked, this, &MainWindow::slot_work_mode_selected);
    connect(ui->radioButtonMedium, &QRadioButton::clicked, this, &MainWindow::slot_work_mode_selected);
    connect(ui->radioButtonSlow, &QRadioButton::clicked, this, &MainWindow::slot_work_mode_selected);
    connect(ui->horizontalSliderConfidence, &QSlider::valueChanged, this, &MainWindow::slot_confidence_threshold_changed);
    connect(ui->horizontalSliderExposure, &QSlider::valueChanged, this, &MainWindow::slot_exposure_changed);
    connect(ui->checkBoxAutoExposure, &QCheckBox::toggled, this, &MainWindow::slot_auto_exposure_changed);
#ifdef KAV_VIEWER_OBSTACLE
    connect(ui->checkBoxObstacleDetectionUsingIMU, &QCheckBox::toggled, this, &MainWindow::slot_obstacle_using_imu_changed);
    connect(ui->btnTutorials, &QPushButton::clicked, this, &MainWindow::slot_show_tutorials);
    connect(ui->spinBoxObsPara1, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::slot_obstacle_parameter_changed1);
    connect(ui->spinBoxObsPara2, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::slot_obstacle_parameter_changed2);
#endif
    connect(this, &MainWindow::signal_show, this, &MainWindow::slot_show_result);
    connect(ui->btnKavFilePlayOneFrame, &QPushButton::clicked, this, &MainWindow::slot_play_one_frame);

    ui->oglWImage->setDrawCross(true);
    ui->oglWImage->setKeepRatio(false);
    ui->oglWDepth->setDrawCross(true);
    ui->oglWDepth->setKeepRatio(false);
    ui->oglWImage->setPaintMutex(&image_view_mutex);
    ui->oglWDepth->setPaintMutex(&depth_view_mutex);
    ui->oglWPointCloud->setPaintMutex(&cloud_view_mutex);
}

MainWindow::~MainWindow() {
    // A window that goes without a close event (deleted, or the application
    // quit) must not leave its frame thread running on freed memory.
    stop_frame_thread();
    camera.close();
    clear_frame_views();
    delete ui;
}

// ---- Start-up helpers ---------------------------------------------------

void MainWindow::fill_resolution_list(int model) {
    resolution_modes.clear();
    ui->comboBoxResolution->clear();
    const CameraModelModes modes = cameraModelModes(model);
    resolution_modes = modes.modes;
    for (RESOLUTION_FPS_MODE mode : resolution_modes) ui->comboBoxResolution->addItem(QString::fromUtf8(resolutionFpsModeName(mode)));
    if (modes.default_row >= 0) {
        ui->comboBoxResolution->setCurrentIndex(modes.default_row);
        resolution = resolution_modes[(size_t)modes.default_row];
    }
    // A model without modes cannot be opened: Start stays off while it is chosen.
    ui->btnStart->setEnabled(!resolution_modes.empty());
}

// ---- Opening, Start, the frame thread, Stop -------------------------------

bool MainWindow::open_camera() {
    if (camera_index < (int)camera_models.size()) {
#ifdef KAV_VIEWER_GPU
        const RESULT_CODE code = camera.open(resolution, camera_index, work_mode, -1, true);
#else
        const RESULT_CODE code = camera.open(resolution, camera_index, work_mode, true);
#endif
        if (code != RESULT_CODE_OK) {
            showError(tr("Open depth camera failed: \r\n") + QString::fromUtf8(result_code2str(code).c_str()));
            return false;
        }
#ifdef KAV_VIEWER_GPU
        qDebug("Depth camera open finished");
#else
        qDebug("Stereo camera open finished");
#endif
        const ImageSizeFPS size = camera.getImageSizeFPS();
        image_width = size.width;
        image_height = size.height;
#ifdef KAV_VIEWER_OBSTACLE
        if (!start_obstacle_detection_at_open(true)) return false;
#endif
        max_exposure_time = camera.getMaxExposureTime();
        stereo_parameters = camera.getStereoParameters(true);
        ui->groupBoxExposure->show();
        ui->horizontalSliderExposure->hide();
        ui->labelExposureMS->hide();
        const float exposure = camera.getExposureTime();
        ui->labelExposureMS->setText(QString::number(exposure, 'f', 2) + " ms");
        {
            QSignalBlocker block(ui->horizontalSliderExposure);
            auto* slider = ui->horizontalSliderExposure;
            slider->setValue(kav::viewer::exposureToSlider(exposure, max_exposure_time, slider->minimum(), slider->maximum(), false));
        }
        qDebug("fx, fy, cx, cy:  %f %f %f %f", stereo_parameters.left_fx, stereo_parameters.left_fy, stereo_parameters.left_cx,
               stereo_parameters.left_cy);
        return true;
    }

    if (kav_file_path.isEmpty()) {
        showError(tr("Select a .kav file first"));
        return false;
    }
    const QByteArray path = kav_file_path.toLocal8Bit();
#ifdef KAV_VIEWER_GPU
    const RESULT_CODE code = camera.open(path.constData(), work_mode, -1);
#else
    const RESULT_CODE code = camera.open(path.constData(), work_mode);
#endif
    if (code != RESULT_CODE_OK) {
        showError(tr(".kav file open failed: \r\n") + QString::fromUtf8(result_code2str(code).c_str()));
        return false;
    }
    qDebug(".kav file open finished");
    const ImageSizeFPS size = camera.getImageSizeFPS();
    image_width = size.width;
    image_height = size.height;
#ifdef KAV_VIEWER_OBSTACLE
    if (!start_obstacle_detection_at_open(false)) return false;
#endif
    ui->comboBoxResolution->addItem(QString::fromUtf8(kav::viewer::recordingModeName(size.width, size.height, size.fps)));
    stereo_parameters = camera.getStereoParameters(true);
    qDebug("fx, fy, cx, cy:  %f %f %f %f", stereo_parameters.left_fx, stereo_parameters.left_fy, stereo_parameters.left_cx,
           stereo_parameters.left_cy);
    playing = true;
    const int frames = camera.getKavNumberOfFrames();
    qDebug(".kav file total frame number: %d", frames);
    ui->groupBoxKavReplay->show();
    {
        // Blocked: a recording without frames gives maximum -1, which would
        // move the value and seek to -1.
        QSignalBlocker block(ui->horizontalSliderKavFileReplay);
        ui->horizontalSliderKavFileReplay->setMaximum(frames - 1);
        ui->horizontalSliderKavFileReplay->setValue(0);
    }
    replay_position = 0;
    ui->labelCurrentFrameIndex->setText("0");
    ui->btnKavFilePlayPause->setText(tr("Pause"));
    ui->btnKavFilePlayOneFrame->setEnabled(false);
    ui->horizontalSliderKavFileReplay->setEnabled(true);
    return true;
}

void MainWindow::slot_start() {
    if (!finished) return;  // the last run's thread has not left yet
    if (!open_camera()) {
        running = false;
        return;
    }
    ++run_counter;
    replay_refresh_pending = false;
    running = true;
    finished = false;
    camera.setFlip(flip);

    ui->labelSN->setText(tr("SN ") + QString::number(camera.getSerialNumber()));
    ui->labelHW->setText(tr("HW ") + QString::fromLocal8Bit(camera.getHardwareVersion().c_str()));

    // A minimum raised in an earlier run is kept, and handed to the camera
    // object, whose open made a depth generator with its own default.
    if (distance_min < camera.getDistanceMinValue()) distance_min = camera.getDistanceMinValue();
    camera.setDistanceMinValue(distance_min);
    distance_min = camera.getDistanceMinValue();
    distance_max = camera.getDistanceMaxValue();
    {
        auto* span = ui->horizontalSliderDistanceRange;
        QSignalBlocker block(span);
        span->setMaximum((int)distance_max);
        span->setLowerValue((int)distance_min);
        span->setUpperValue((int)distance_max);
        span->setUpperPosition((int)distance_max);
    }

    camera.setConfidenceThreshold(0.0f);
    {
        QSignalBlocker block(ui->horizontalSliderConfidence);
        ui->horizontalSliderConfidence->setValue(100);
    }
    ui->labelConfidence->setText(tr("Confidence 100 %"));

    ui->oglWPointCloud->setDepthRange(distance_min, distance_max);
    ui->oglWPointCloud->setFocalLength(stereo_parameters.left_fx, stereo_parameters.left_fy);

    ui->btnStart->hide();
    ui->btnStop->show();
    ui->comboBoxCamera->setEnabled(false);
    ui->comboBoxResolution->setEnabled(false);

    show_distance_range();
    ui->horizontalSliderDistanceRange->setEnabled(true);

    check_ratio();
    init_views();

    std::thread(&MainWindow::thread_grab_retrieve_show, this).detach();
}

void MainWindow::thread_grab_retrieve_show() {
    finished = false;
    while (running) {
        {
            std::lock_guard<std::mutex> lock(frame_mutex);
            if (grab()) {
                retrieve();
                // One show in flight: a GUI thread that falls behind skips
                // shows, the views' copies still take every frame.
                if (!show_pending.exchange(true)) emit signal_show();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished = true;
}

bool MainWindow::grab() {
    time_grab = std::chrono::system_clock::now();
    if (live_camera) return camera.grab(grab_parameters) == RESULT_CODE_OK;
    if (!playing) return false;
    const int last = camera.getKavNumberOfFrames() - 1;
    if (camera.getCurrentKavPosition() == last) {
        if (loop) {
            camera.setTargetKavPosition(0);
            qDebug("end of the .kav file, back to start..");
        } else {
            playing = false;
            post_replay_state();
            return false;
        }
    }
    const RESULT_CODE code = camera.grab(grab_parameters);
    if (code == RESULT_CODE_END_OF_KAV_FILE) {
        // The last frame could not be read: end as at the last frame.
        if (loop) {
            camera.setTargetKavPosition(0);
        } else {
            playing = false;
            post_replay_state();
        }
        return false;
    }
    if (code != RESULT_CODE_OK) return false;
    replay_position = camera.getCurrentKavPosition();
    post_replay_state();
    return true;
}

void MainWindow::post_replay_state() {
    // One refresh in flight, like the shows: a busy GUI thread does not
    // collect a queue of them.
    if (replay_refresh_pending.exchange(true)) return;
    const unsigned run = run_counter;
    QMetaObject::invokeMethod(this, [this, run] { show_replay_state(run); }, Qt::QueuedConnection);
}

// Shows the replay state as it is now (not as it was when posted), so a call
// delivered late never undoes a seek, a step, Play or Stop.
void MainWindow::show_replay_state(unsigned run) {
    replay_refresh_pending = false;
    if (run != run_counter || !running) return;
    const bool now_playing = playing;
    const int position = replay_position;
    ui->labelCurrentFrameIndex->setText(QString::number(position));
    {
        QSignalBlocker block(ui->horizontalSliderKavFileReplay);
        ui->horizontalSliderKavFileReplay->setValue(position);
    }
    ui->btnKavFilePlayPause->setText(now_playing ? tr("Pause") : tr("Play"));
    ui->btnKavFilePlayOneFrame->setEnabled(!now_playing);
}

void MainWindow::stop_frame_thread() {
    running = false;
    while (!finished) QThread::msleep(100);
}

void MainWindow::clear_frame_views() {
    // The camera's buffers are gone after close: keep no view into them.
    mat_view = emptyMat<unsigned char>();
    mat_depth = emptyMat<unsigned char>();
    mat_left = emptyMat<unsigned char>();
    mat_xyz = emptyMat<float>();
    std::lock_guard<std::mutex> lock(readout_mutex);
    readout.pressed_read = readout.released_read = false;
}

void MainWindow::slot_stop() {
    stop_frame_thread();
    ++run_counter;
    camera.close();
    clear_frame_views();
    ui->labelSN->setText("");
    ui->labelHW->setText("");
    uninit_views();

    ui->btnStart->show();
    ui->btnStop->hide();
    ui->comboBoxCamera->setEnabled(true);
    ui->groupBoxExposure->hide();
    ui->groupBoxKavReplay->hide();
#ifdef KAV_VIEWER_OBSTACLE
    reset_using_imu();
#endif
    ui->btnKavFilePlayOneFrame->setEnabled(false);

    if (live_camera) {
        ui->comboBoxResolution->setEnabled(true);
        return;
    }
    ui->comboBoxResolution->clear();
    {
        QSignalBlocker block(ui->horizontalSliderKavFileReplay);
        ui->horizontalSliderKavFileReplay->setValue(0);
    }
    ui->btnKavFilePlayPause->setText(tr("Pause"));
    playing = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    stop_frame_thread();
    ++run_counter;
    camera.close();
    clear_frame_views();
    uninit_views();
    event->accept();
}

// ---- Display ----------------------------------------------------------------

#ifdef KAV_VIEWER_OBSTACLE
void MainWindow::retrieve() {
    // A view reaches a widget only in the shape the widget was prepared with;
    // with detection stopped the views are empty and the pictures stay.
    auto fits = [](const auto& mat, Size3_<int> shape) {
        return mat.data != nullptr && mat.width == shape.x && mat.height == shape.y && mat.channels == shape.z;
    };
    mat_view = camera.retrieveObstacleDetectionView((OBSTACLE_VIEW_TYPE)image_type);
    if (fits(mat_view, image_view_shape)) {
        std::lock_guard<std::mutex> lock(image_view_mutex);
        ui->oglWImage->setImagePointer(mat_view.data);
    }
    mat_depth = camera.retrieveObstacleDetectionView((OBSTACLE_VIEW_TYPE)depth_type);
    if (fits(mat_depth, depth_view_shape)) {
        std::lock_guard<std::mutex> lock(depth_view_mutex);
        ui->oglWDepth->setImagePointer(mat_depth.data);
    }
    mat_xyz = camera.retrieveDepthForObstacleDetection(DEPTH_TYPE_DISTANCE_XYZ);
    if (fits(mat_xyz, Size3_<int>{image_width, image_height, 3})) {
        std::lock_guard<std::mutex> lock(cloud_view_mutex);
        ui->oglWPointCloud->setPointCloudPointer(mat_xyz.data);
    }
    mat_left = camera.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS);
    if (fits(mat_left, Size3_<int>{image_width, image_height, 4})) {
        std::lock_guard<std::mutex> lock(cloud_view_mutex);
        ui->oglWPointCloud->setImagePointer(mat_left.data);
    }
    if (live_camera || playing) {
        time_retrieved = std::chrono::system_clock::now();
        calculation_time = std::chrono::duration<double>(time_retrieved - time_grab).count();
    }
    take_readout_snapshot();
}

// Prepares one image view for an obstacle view type and records the shape it
// takes; a type outside the list leaves the view unprepared.
bool MainWindow::prepare_obstacle_view(kav::qwidget::CPUMouseQOpenGLWidget* view, int type, Size3_<int>* prepared) {
    Size3_<int> shape{image_width, image_height, 4};
    switch (type) {
    case OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE:
    case OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND:
    case OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS:
    case OBSTACLE_VIEW_TYPE_STIXELS: break;
    case OBSTACLE_VIEW_TYPE_TOP_VIEW: {
        const Size2_<int> top = kav::viewer::topViewSize(camera.getObstacleDetectionTopViewParameters());
        shape = {top.x, top.y, 4};
        break;
    }
    case OBSTACLE_VIEW_TYPE_GROUND_MAP: shape.z = 1; break;
    default:
        qDebug("no such obstacle view type: %s", "");
        *prepared = {0, 0, 0};
        return false;
    }
    view->initResource(shape.x, shape.y, shape.z == 1);
    *prepared = shape;
    return true;
}

void MainWindow::init_openglwidget_resource() {
    ui->oglWPointCloud->initResource(image_width, image_height, 4);
    prepare_obstacle_view(ui->oglWImage, image_type, &image_view_shape);
    prepare_obstacle_view(ui->oglWDepth, depth_type, &depth_view_shape);
}
#else
void MainWindow::retrieve() {
    // Each view is handed over right after it is retrieved: a later retrieval
    // may rewrite the buffer an earlier view points into.
    mat_view = camera.retrieveView((VIEW_TYPE)image_type KAV_VIEWER_MEMORY);
    {
        std::lock_guard<std::mutex> lock(image_view_mutex);
        ui->oglWImage->setImagePointer(mat_view.data);
    }
    switch (depth_type) {
    case DEPTH_TYPE_DISTANCE_Z:
    case DEPTH_TYPE_DISTANCE_Z_COLOR:
        mat_depth = camera.retrieveNormalizedDepth((DEPTH_TYPE)depth_type KAV_VIEWER_MEMORY, 255, 0);
        break;
    case DEPTH_TYPE_CONFIDENCE:
    case DEPTH_TYPE_DISPARITY:
    case DEPTH_TYPE_DISPARITY_COLOR:
        mat_depth = camera.retrieveNormalizedDepth((DEPTH_TYPE)depth_type KAV_VIEWER_MEMORY, 0, 255);
        break;
    default:
        qDebug("no such depth type: %s", qPrintable(depthTypeName(depth_type)));
        break;
    }
    {
        std::lock_guard<std::mutex> lock(depth_view_mutex);
        ui->oglWDepth->setImagePointer(mat_depth.data);
    }
    mat_xyz = camera.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ KAV_VIEWER_MEMORY);
    {
        std::lock_guard<std::mutex> lock(cloud_view_mutex);
        ui->oglWPointCloud->setPointCloudPointer(mat_xyz.data);
    }
    mat_left = camera.retrieveView(VIEW_TYPE_LEFT KAV_VIEWER_MEMORY);
    {
        std::lock_guard<std::mutex> lock(cloud_view_mutex);
        ui->oglWPointCloud->setImagePointer(mat_left.data);
    }
    if (live_camera || playing) {
        time_retrieved = std::chrono::system_clock::now();
        calculation_time = std::chrono::duration<double>(time_retrieved - time_grab).count();
    }
    take_readout_snapshot();
}

#ifdef KAV_VIEWER_GPU
void MainWindow::init_openglwidget_cuda_resource() {
#else
void MainWindow::init_openglwidget_resource() {
#endif
    ui->oglWPointCloud->initResource(image_width, image_height, 4);
    switch (image_type) {
    case VIEW_TYPE_LEFT:
    case VIEW_TYPE_RIGHT:
    case VIEW_TYPE_ANAGLYPH:
    case VIEW_TYPE_OVERLAY: ui->oglWImage->initResource(image_width, image_height, false); break;
    case VIEW_TYPE_SBS: ui->oglWImage->initResource(2 * image_width, image_height, false); break;
    case VIEW_TYPE_LEFT_GRAY:
    case VIEW_TYPE_RIGHT_GRAY: ui->oglWImage->initResource(image_width, image_height, true); break;
    default: qDebug("no such view type: %s", ""); break;
    }
    switch (depth_type) {
    case DEPTH_TYPE_DISTANCE_Z:
    case DEPTH_TYPE_CONFIDENCE:
    case DEPTH_TYPE_DISPARITY: ui->oglWDepth->initResource(image_width, image_height, true); break;
    case DEPTH_TYPE_DISTANCE_Z_COLOR:
    case DEPTH_TYPE_DISPARITY_COLOR: ui->oglWDepth->initResource(image_width, image_height, false); break;
    default: qDebug("no such depth type: %s", qPrintable(depthTypeName(depth_type))); break;
    }
}
#endif  // KAV_VIEWER_OBSTACLE

#ifdef KAV_VIEWER_GPU
void MainWindow::uninit_openglwidget_cuda_resource() {
#else
void MainWindow::uninit_openglwidget_resource() {
#endif
    ui->oglWPointCloud->uninitResource();
    ui->oglWImage->uninitResource();
    ui->oglWDepth->uninitResource();
#ifdef KAV_VIEWER_OBSTACLE
    image_view_shape = depth_view_shape = {0, 0, 0};
#endif
}

void MainWindow::init_views() {
#ifdef KAV_VIEWER_GPU
    init_openglwidget_cuda_resource();
#else
    init_openglwidget_resource();
#endif
}

void MainWindow::uninit_views() {
#ifdef KAV_VIEWER_GPU
    uninit_openglwidget_cuda_resource();
#else
    uninit_openglwidget_resource();
#endif
}

void MainWindow::check_ratio() {
    ratio_x = (float)ui->oglWDepth->width() / (float)image_width;
    ratio_y = (float)ui->oglWDepth->height() / (float)image_height;
    ratios_usable = image_width > 0 && image_height > 0 && kav::viewer::ratiosUsable(ratio_x, ratio_y);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    if (event->oldSize().width() == -1 && event->oldSize().height() == -1) return;
    check_ratio();
}

bool MainWindow::read_xyz(Size2_<int> pixel, Size3_<float>* xyz) {
    // Only a live map, and only pixels inside that map's own size.
    if (mat_xyz.data == nullptr || mat_xyz.type == MAT_TYPE_EMPTY) return false;
    if (pixel.x < 0 || pixel.y < 0 || pixel.x >= mat_xyz.width || pixel.y >= mat_xyz.height) return false;
    const float* at = mat_xyz.data + ((size_t)pixel.y * (size_t)mat_xyz.width + (size_t)pixel.x) * 3;
#ifdef KAV_VIEWER_GPU
    float values[3];
    if (!kav::CudaFunctions::download(at, values, sizeof values)) return false;
    *xyz = {values[0], values[1], values[2]};
#else
    *xyz = {at[0], at[1], at[2]};
#endif
    return true;
}

void MainWindow::update_points() {
    show_points([this](Size2_<int> pixel, Size3_<float>* xyz) { return read_xyz(pixel, xyz); });
}

// Under frame_mutex, at the end of each retrieve: the values the read-out
// shows for this frame, at the points chosen when it was retrieved.
void MainWindow::take_readout_snapshot() {
    ReadoutSnapshot taken;
    {
        std::lock_guard<std::mutex> lock(readout_mutex);
        taken.pressed = readout_pressed;
        taken.released = readout_released;
    }
    taken.pressed_read = read_xyz(taken.pressed, &taken.xyz_pressed);
    taken.released_read = read_xyz(taken.released, &taken.xyz_released);
    taken.calculation_time = calculation_time;
    std::lock_guard<std::mutex> lock(readout_mutex);
    readout = taken;
}

// A frame's show while the frame thread holds frame_mutex: the read-out
// and the time from the last retrieve's snapshot. False when the user chose
// other points since (the snapshot has no values for them).
bool MainWindow::show_from_snapshot() {
    ReadoutSnapshot taken;
    {
        std::lock_guard<std::mutex> lock(readout_mutex);
        taken = readout;
    }
    auto same = [](Size2_<int> a, Size2_<int> b) { return a.x == b.x && a.y == b.y; };
    if (!same(taken.pressed, point_pressed) || !same(taken.released, point_released)) return false;
    show_points([&](Size2_<int> pixel, Size3_<float>* xyz) {
        if (same(pixel, taken.released)) {
            *xyz = taken.xyz_released;
            return taken.released_read;
        }
        *xyz = taken.xyz_pressed;
        return same(pixel, taken.pressed) && taken.pressed_read;
    });
    ui->oglWImage->update();
    ui->oglWDepth->update();
    ui->oglWPointCloud->update();
    ui->labelFps->setText(tr("Calculation time: ") + QString::number(taken.calculation_time * 1000.0, 'f', 1) + " ms");
    return true;
}

void MainWindow::show_points(const std::function<bool(Size2_<int>, Size3_<float>*)>& read) {
    if (!running) return;
    if (point_released.x == -1 && point_released.y == -1) {
        ui->labelInfo->setText("");
        ui->oglWPointCloud->clearPoint();
        return;
    }
    if (!read(point_released, &xyz_released)) {
        ui->labelInfo->setText("");
        ui->oglWPointCloud->clearPoint();
        return;
    }
    if (point_pressed.x == point_released.x && point_pressed.y == point_released.y) {
        ui->labelInfo->setText(tr("Distance [x,y,z] at (") + QString::number(point_released.x) + tr(", ") +
                               QString::number(point_released.y) + tr(") = [") + QString::number(xyz_released.x, 'f', 0) +
                               tr(", ") + QString::number(xyz_released.y, 'f', 0) + tr(", ") +
                               QString::number(xyz_released.z, 'f', 0) + tr("] mm"));
        ui->oglWPointCloud->setTargetPoint(xyz_released);
        return;
    }
    if (point_pressed.x == -1 && point_pressed.y == -1) return;
    if (!read(point_pressed, &xyz_pressed)) return;
    const float dx = xyz_pressed.x - xyz_released.x, dy = xyz_pressed.y - xyz_released.y, dz = xyz_pressed.z - xyz_released.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    ui->labelInfo->setText(tr("Distance between (") + QString::number(point_pressed.x) + tr(", ") + QString::number(point_pressed.y) +
                           tr("), (") + QString::number(point_released.x) + tr(", ") + QString::number(point_released.y) +
                           tr(") : ") + QString::number(d, 'f', 2) + tr(" mm"));
    ui->oglWPointCloud->setTrianglePoint(xyz_pressed, xyz_released);
}

void MainWindow::slot_show_result() {
    const bool new_frame = show_pending.exchange(false);  // else a mouse or control refresh
    std::unique_lock<std::mutex> lock(frame_mutex, std::defer_lock);
    // A frame's show does not wait for the frame thread's next grab step,
    // which holds the mutex for up to a frame period: it shows the snapshot
    // of the retrieve that posted it. (Waiting would leave the GUI thread
    // idle until that step ends, and the paint would miss every other frame.)
    if (new_frame && !lock.try_lock() && show_from_snapshot()) {
        ++frames_shown;
        return;
    }
    if (!lock.owns_lock()) lock.lock();
    if (new_frame) ++frames_shown;
    update_points();
    ui->oglWImage->update();
    ui->oglWDepth->update();
    ui->oglWPointCloud->update();
    ui->labelFps->setText(tr("Calculation time: ") + QString::number(calculation_time * 1000.0, 'f', 1) + " ms");
}

void MainWindow::mouse_changed(bool fromImage, MouseKind kind) {
    if (!ratios_usable) return;
    kav::qwidget::MouseQOpenGLWidget* source = fromImage ? static_cast<kav::qwidget::MouseQOpenGLWidget*>(ui->oglWImage)
                                                          : static_cast<kav::qwidget::MouseQOpenGLWidget*>(ui->oglWDepth);
    kav::qwidget::MouseQOpenGLWidget* other = fromImage ? static_cast<kav::qwidget::MouseQOpenGLWidget*>(ui->oglWDepth)
                                                         : static_cast<kav::qwidget::MouseQOpenGLWidget*>(ui->oglWImage);
    const bool pressed = kind == MouseKind::Pressed;
    const Size2_<int> p = pressed ? source->getPressed() : source->getReleased();
    const Size2_<int> pixel = kav::viewer::viewToImagePixel(p, ratio_x, ratio_y, image_width, image_height);
    if (pressed) {
        source->setPressed(pixel);
        other->setPressed(pixel);
        point_pressed = pixel;
    } else {
        source->setReleased(pixel);
        other->setReleased(pixel);
        point_released = pixel;
    }
    {
        std::lock_guard<std::mutex> lock(readout_mutex);
        readout_pressed = point_pressed;
        readout_released = point_released;
    }
    static const char* const formats[2][3] = {
        {"pressed depth x: %d, y: %d", "released depth x: %d, y: %d", "moved depth x: %d, y: %d"},
        {"pressed image x: %d, y: %d", "released image x: %d, y: %d", "moved image x: %d, y: %d"}};
    qDebug(formats[fromImage ? 1 : 0][(int)kind], pixel.x, pixel.y);
    if (!playing) emit signal_show();
}

void MainWindow::slot_mouse_pressed_image() { mouse_changed(true, MouseKind::Pressed); }
void MainWindow::slot_mouse_pressed_depth() { mouse_changed(false, MouseKind::Pressed); }
void MainWindow::slot_mouse_released_image() { mouse_changed(true, MouseKind::Released); }
void MainWindow::slot_mouse_released_depth() { mouse_changed(false, MouseKind::Released); }
void MainWindow::slot_mouse_moved_image() { mouse_changed(true, MouseKind::Moved); }
void MainWindow::slot_mouse_moved_depth() { mouse_changed(false, MouseKind::Moved); }

void MainWindow::slot_keep_ratio_changed(bool on) {
    keep_ratio = on;
    qDebug("set keep ratio: %d", on);
}

// ---- Controls -----------------------------------------------------------

void MainWindow::slot_camera_changed(int row) {
    camera_index = row;
    ui->comboBoxResolution->clear();
    const int cameras = (int)camera_models.size();
    if (row < cameras) {
        fill_resolution_list(camera_models[(size_t)row]);
        live_camera = true;
        ui->comboBoxResolution->setEnabled(true);
        ui->groupBoxKavReplay->hide();
        qDebug("set camera index: %d", row);
        return;
    }
    ui->comboBoxResolution->setEnabled(false);
    live_camera = false;
    if (row != ui->comboBoxCamera->count() - 1) {
        ui->btnStart->setEnabled(true);
        return;  // the file row: the recording chosen before stays
    }
    kav_file_path = QFileDialog::getOpenFileName(this, tr("Select .kav File"), QString(), tr("Kav file (*.kav)"));
    if (kav_file_path.isEmpty()) {
        qDebug("cancel select .kav file");
        return;
    }
    qDebug("select .kav file: %s", kav_file_path.toUtf8().constData());
    ui->btnStart->setEnabled(true);
    auto* list = ui->comboBoxCamera;
    if (list->count() > cameras + 1) list->removeItem(cameras);  // the earlier file row
    list->removeItem(list->count() - 1);
    list->addItem(QFileInfo(kav_file_path).fileName());
    list->addItem(tr("select .kav file"));
    list->setCurrentIndex(list->count() - 2);
    camera_index = list->count() - 2;
}

void MainWindow::slot_resolution_changed(int row) {
    if (row < 0 || row >= (int)resolution_modes.size()) return;
    resolution = resolution_modes[(size_t)row];
    qDebug("set resolution: %s", resolutionFpsModeName(resolution));
}

// A new view or depth type: the views' buffers are made anew, and a live
// camera or a paused recording shows the new type at once (a playing
// recording with its next frame).
void MainWindow::change_view_type(int* type, int row) {
    bool retrieved = false;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        *type = row;
        if (running) {
            uninit_views();
            init_views();
            if (!playing) {
                retrieve();
                retrieved = true;
            }
        }
    }
    if (retrieved) emit signal_show();
}

void MainWindow::slot_image_type_changed(int row) { change_view_type(&image_type, row); }

void MainWindow::slot_depth_type_changed(int row) {
#ifndef KAV_VIEWER_OBSTACLE
    auto legend = [this](const QString& farText, const QString& nearText, bool colour) {
        ui->labelFar->setText(farText);
        ui->labelNear->setText(nearText);
        ui->indicatorDistance->set_color(colour);
    };
    switch (row) {
    case DEPTH_TYPE_DISTANCE_Z:
    case DEPTH_TYPE_DISPARITY: legend(tr("Far"), tr("Near"), false); break;
    case DEPTH_TYPE_DISTANCE_Z_COLOR:
    case DEPTH_TYPE_DISPARITY_COLOR: legend(tr("Far"), tr("Near"), true); break;
    case DEPTH_TYPE_CONFIDENCE: legend(tr("0%"), tr("100%"), false); break;
    default: qDebug("no such depth type: %s", qPrintable(depthTypeName(row))); break;
    }
    ui->indicatorDistance->update();
    QCoreApplication::processEvents();
#endif
    change_view_type(&depth_type, row);
}

void MainWindow::slot_confidence_threshold_changed(int value) {
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        camera.setConfidenceThreshold(kav::viewer::confidenceThreshold(value));
    }
    ui->labelConfidence->setText(tr("Confidence ") + QString::number(value) + tr(" %"));
}

void MainWindow::slot_work_mode_selected() {
    const QString name = sender() ? sender()->objectName() : QString();
    WORK_MODE mode = work_mode;
    if (name == "radioButtonFast") mode = WORK_MODE_FAST;
    else if (name == "radioButtonMedium") mode = WORK_MODE_MEDIUM;
    else if (name == "radioButtonSlow") mode = WORK_MODE_SLOW;
    RESULT_CODE code = RESULT_CODE_OK;
    const bool live = running;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        work_mode = mode;
        if (live) {
            code = camera.changeWorkMode(work_mode);
            // The camera object's buffers were made anew: keep no view into
            // the old ones until the next frame is retrieved.
            clear_frame_views();
#ifdef KAV_VIEWER_OBSTACLE
            // The new detector and stixel map start from their defaults.
            if (code == RESULT_CODE_OK) reapply_obstacle_parameters();
#endif
            distance_max = camera.getDistanceMaxValue();
            distance_min = camera.getDistanceMinValue();
            camera.setConfidenceThreshold(0.0f);
        }
    }
    if (live) {
        if (code != RESULT_CODE_OK)
            showError(tr("Change work mode failed: \r\n") + QString::fromUtf8(result_code2str(code).c_str()));
        {
            QSignalBlocker block(ui->horizontalSliderDistanceRange);
            ui->horizontalSliderDistanceRange->setLowerValue((int)distance_min);
            ui->horizontalSliderDistanceRange->setUpperValue((int)distance_max);
        }
        {
            QSignalBlocker block(ui->horizontalSliderConfidence);
            ui->horizontalSliderConfidence->setValue(100);
        }
        ui->labelConfidence->setText(tr("Confidence 100 %"));
        ui->oglWPointCloud->setDepthRange(distance_min, distance_max);
        show_distance_range();
    }
    QCoreApplication::processEvents();
}

void MainWindow::slot_depth_mode_selected() {
    const QString name = sender() ? sender()->objectName() : QString();
    std::lock_guard<std::mutex> lock(frame_mutex);
    if (name == "radioButtonStandard") grab_parameters.depth_mode = DEPTH_MODE_STANDARD;
    else if (name == "radioButtonFill") grab_parameters.depth_mode = DEPTH_MODE_FILL;
    qDebug("set depth mode: %d", (int)grab_parameters.depth_mode);
}

void MainWindow::show_distance_range() {
    ui->labelMaxDistance->setText(tr("Distance Range  (") + QString::number((int)distance_min) + " " +
                                  QString::number((int)distance_max) + ")");
}

void MainWindow::distance_changed(bool upper, int value) {
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        if (upper) {
            distance_max = (float)value;
            camera.setDistanceMaxValue((float)value);
            distance_max = camera.getDistanceMaxValue();
        } else {
            distance_min = (float)value;
            camera.setDistanceMinValue((float)value);
            distance_min = camera.getDistanceMinValue();
        }
    }
    ui->oglWPointCloud->setDepthRange(distance_min, distance_max);
    show_distance_range();
    QCoreApplication::processEvents();
}

void MainWindow::slot_max_distance_changed(int value) { distance_changed(true, value); }
void MainWindow::slot_min_distance_changed(int value) { distance_changed(false, value); }

void MainWindow::slot_flip_changed(bool on) {
    flip = on;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        camera.setFlip(on);
    }
    qDebug("set flip: %d", on);
}

void MainWindow::slot_exposure_changed(int value) {
    auto* slider = ui->horizontalSliderExposure;
    auto_exposure = false;
    float exposure;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        camera.useAutoExposure(false);
        camera.setExposureTime(kav::viewer::sliderToExposure(value, max_exposure_time, slider->maximum()));
        exposure = camera.getExposureTime();
    }
    {
        QSignalBlocker block(ui->checkBoxAutoExposure);
        ui->checkBoxAutoExposure->setChecked(false);
    }
    {
        QSignalBlocker block(slider);
        slider->setValue(kav::viewer::exposureToSlider(exposure, max_exposure_time, slider->minimum(), slider->maximum(), true));
    }
    ui->labelExposureMS->show();
    ui->labelExposureMS->setText(QString::number(exposure, 'f', 2) + " ms");
}

void MainWindow::slot_auto_exposure_changed(bool on) {
    auto_exposure = on;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        camera.useAutoExposure(on);
    }
    qDebug("auto exposure: %d", on);
    auto* slider = ui->horizontalSliderExposure;
    if (on) {
        ui->labelExposureMS->hide();
        slider->hide();
        return;
    }
    float exposure;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        exposure = camera.getExposureTime();
    }
    ui->labelExposureMS->setText(QString::number(exposure, 'f', 2) + " ms");
    ui->labelExposureMS->show();
    slider->show();
    QSignalBlocker block(slider);
    slider->setValue(kav::viewer::exposureToSlider(exposure, max_exposure_time, slider->minimum(), slider->maximum(), false));
}

// ---- Replay -------------------------------------------------------------------

void MainWindow::slot_kav_file_play_pause() {
    bool now_playing;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        playing = !playing;
        now_playing = playing;
    }
    ui->btnKavFilePlayPause->setText(now_playing ? tr("Pause") : tr("Play"));
    ui->btnKavFilePlayOneFrame->setEnabled(!now_playing);
    QCoreApplication::processEvents();
}

void MainWindow::show_replayed_frame(int position) {
    emit signal_show();
    ui->labelCurrentFrameIndex->setText(QString::number(position));
    QSignalBlocker block(ui->horizontalSliderKavFileReplay);
    ui->horizontalSliderKavFileReplay->setValue(position);
}

void MainWindow::slot_kav_file_frame_index_changed(int frame) {
    qDebug("set .kav file frame index: %d", frame);
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        playing = false;
    }
    ui->btnKavFilePlayPause->setText(tr("Play"));
    ui->btnKavFilePlayOneFrame->setEnabled(true);
    int position = -1;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        camera.setTargetKavPosition(frame);
        if (camera.grab(grab_parameters) == RESULT_CODE_OK) {
            retrieve();
            position = camera.getCurrentKavPosition();
            replay_position = position;
        }
    }
    // A failed seek shows nothing and leaves the labels.
    if (position >= 0) show_replayed_frame(position);
}

void MainWindow::slot_play_one_frame() {
    int position = -1;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        if (camera.getCurrentKavPosition() != camera.getKavNumberOfFrames() - 1 &&
            camera.grab(grab_parameters) == RESULT_CODE_OK) {
            retrieve();
            position = camera.getCurrentKavPosition();
            replay_position = position;
        }
    }
    if (position >= 0) show_replayed_frame(position);
    QCoreApplication::processEvents();
}

void MainWindow::slot_loop_changed(bool on) {
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        loop = on;
    }
    qDebug("set loop: %d", on);
}

#ifdef KAV_VIEWER_OBSTACLE
// ---- Obstacle detection -------------------------------------------------------

// Runs on the GUI thread before the frame thread exists. A failed start
// closes the camera object and resets the box as Stop does, so the window is
// idle and a later Start opens afresh.
bool MainWindow::start_obstacle_detection_at_open(bool liveRoad) {
    if (camera.isIMUSupported()) {
        {
            QSignalBlocker block(ui->checkBoxObstacleDetectionUsingIMU);
            ui->checkBoxObstacleDetectionUsingIMU->setChecked(true);
            ui->checkBoxObstacleDetectionUsingIMU->setEnabled(true);
        }
        using_imu = true;
        // A recording's IMU stream is run by the camera access itself.
        if (liveRoad) camera.startRetrieveIMU(imu::IMU_ACCEL_RANGE_16G, imu::IMU_GYRO_RANGE_2000DPS);
    } else {
        using_imu = false;
    }
    const RESULT_CODE code = camera.startObstacleDetection(using_imu, false);
    if (code != RESULT_CODE_OK) {
        camera.close();
        clear_frame_views();
        reset_using_imu();
        showError(obstacleStartError(code));
        return false;
    }
    reapply_obstacle_parameters();
    return true;
}

void MainWindow::reset_using_imu() {
    {
        QSignalBlocker block(ui->checkBoxObstacleDetectionUsingIMU);
        ui->checkBoxObstacleDetectionUsingIMU->setChecked(false);
        ui->checkBoxObstacleDetectionUsingIMU->setEnabled(false);
    }
    using_imu = false;
}

void MainWindow::apply_obstacle_min_height(int value) {
    kav::viewer::applyObstacleMinHeight(value, &obstacle_parameters);
    camera.setObstacleDetectionParameters(obstacle_parameters);
}

void MainWindow::apply_ground_min_area(int value) {
    kav::viewer::applyGroundMinArea(value, &obstacle_parameters);
    camera.setObstacleDetectionParameters(obstacle_parameters);
}

// Callers hold frame_mutex or run before the frame thread exists; the mutex
// is not recursive, so no lock here.
void MainWindow::reapply_obstacle_parameters() {
    apply_obstacle_min_height(ui->spinBoxObsPara1->value());
    apply_ground_min_area(ui->spinBoxObsPara2->value());
    camera.setObstacleDetectionStixelsParameters(stixels_parameters);
}

void MainWindow::slot_obstacle_parameter_changed1(int value) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    apply_obstacle_min_height(value);
}

void MainWindow::slot_obstacle_parameter_changed2(int value) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    apply_ground_min_area(value);
}

void MainWindow::slot_obstacle_using_imu_changed(bool on) {
    RESULT_CODE code;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        using_imu = on;
        camera.stopObstacleDetection();
        // Stopping frees the detector's buffers that the views point into:
        // keep no view into them until the next frame is retrieved.
        clear_frame_views();
        if (!camera.isIMUSupported()) using_imu = false;
        else if (using_imu && live_camera) camera.startRetrieveIMU(imu::IMU_ACCEL_RANGE_16G, imu::IMU_GYRO_RANGE_2000DPS);
        code = camera.startObstacleDetection(using_imu, false);
        if (code == RESULT_CODE_OK) reapply_obstacle_parameters();
    }
    if (code != RESULT_CODE_OK) showError(obstacleStartError(code));
    qDebug("set obstacle using imu: %d", on ? 1 : 0);
}

void MainWindow::slot_show_tutorials() {
    static const char* const pieces[] = {
        QT_TR_NOOP("When IMU is not being used, the camera should be almost parallel to the ground (without roll angle).\r\n"
                   "When IMU is being used, roll angle can be fixed.\r\n"
                   "There must be ground in the image, or obstacle detection can not be done.\r\n"),
        QT_TR_NOOP("Image With Obstacle: Draw nearest obstacle objects in each column and horizontal point on image.\r\n"
                   "Red points: Obstacle objects. Green line: Horizontal point.\r\n"),
        QT_TR_NOOP("Image With Ground: Draw ground with blue color on image.\r\n"),
        QT_TR_NOOP("Top View: Show obstacle objects from the top.\r\n"
                   "In side-range, >far: green, mid~far: yellow, near~mid: orange, <near: red.\r\n"
                   "Out of side-range, >mid: green, near~mid: yellow, <near: orange\r\n"),
        QT_TR_NOOP("Ground Map: Show ground map.\r\n0: obstacle objects, 127: not sure, 255: ground\r\n"),
        QT_TR_NOOP("Image With Stixels: Draw stixels on the image.\r\n"),
        QT_TR_NOOP("Stixels: Draw stixels only.\r\n"),
    };
    QString text;
    for (const char* piece : pieces) {
        if (!text.isEmpty()) text += tr("\r\n");
        text += tr(piece);
    }
    // No lock held: frames keep arriving while the box is open.
    QMessageBox box;
    box.setWindowTitle(tr("Tutorials"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding, QSizePolicy::DefaultType));
    box.setStyleSheet("QLabel{min-width: 800px;}");
    box.exec();
}
#endif  // KAV_VIEWER_OBSTACLE
