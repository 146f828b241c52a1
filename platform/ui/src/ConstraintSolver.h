#pragma once

namespace pfui {

class View;

// Places the subviews of a view that take their frames from constraints
// (translatesAutoresizingMaskIntoConstraints off), from the constraints held
// by the view and by those subviews.
void solveConstraints(View &container);

} // namespace pfui
