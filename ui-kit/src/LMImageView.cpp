/*
 * Adds only constructors that pass their argument to the pfui image view.
 */
#include <Lumenkit/LMImageView.h>

LMImageView::LMImageView(const QRectF &frame) : pfui::ImageView(frame)
{ }

LMImageView::LMImageView(const pfui::Coder &coder) : pfui::ImageView(coder)
{ }
