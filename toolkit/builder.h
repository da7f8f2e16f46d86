// Builds a control tree from a layout file of the skin package.
//
//   <Window size="640,400" caption="0,0,0,40" shadow="18,18,18,18">
//     <Font id="0" name="微软雅黑" size="12" default="true"/>
//     <Default name="Button" value="textcolor=&quot;#FFFFFFFF&quot;"/>
//     <Include source="scrollbar.xml"/>
//     <VerticalLayout> ... controls ... </VerticalLayout>
//   </Window>
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/render.h"

namespace toolkit {

class WindowImplBase;

struct LayoutInfo {
  Size size;
  Rect caption;
  Rect shadowMargin;       // shadow="l,t,r,b": shown only where the display composites
  bool shadowOnly = false;  // shadowonly="true": the whole window is such a shadow
  bool hasDefaultFont = false;
  FontInfo defaultFont;
  std::vector<std::pair<int, FontInfo>> fonts;
  std::wstring error;  // why the build failed
};

// The root control of the layout (owned by the caller), or none with info.error set.
// Custom classes are asked of window (when given), then of the process-wide factory.
Control* BuildLayout(const std::wstring& path, WindowImplBase* window, LayoutInfo& info);

}  // namespace toolkit
