# Writes the GPU viewer's form: the live viewer's form with the CUDA image
# and point-cloud views and the GPU build's window title.
file(READ ${INPUT} form)
string(REPLACE "kav::qwidget::CPUMouseQOpenGLWidget" "kav::qwidget::CUDAMouseQOpenGLWidget" form "${form}")
string(REPLACE "kav::qwidget::PointCloudQOpenGLWidget" "kav::qwidget::CUDAPointCloudQOpenGLWidget" form "${form}")
string(REPLACE "<string>Quenvale Sondrel</string>" "<string>Quenvale Sondrel GPU</string>" form "${form}")
file(WRITE ${OUTPUT} "${form}")
