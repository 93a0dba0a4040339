#!/usr/bin/python3
"""Write ui/MainWin.ui, the desk's window form, from the compact description below.

Run from anywhere: /usr/bin/python3 assets/make_form.py
This file is the form's source: edit it, run it, commit both files. The generator keeps the 300-odd widgets, their
looks and their layouts consistent. A change made to the .ui alone (in Qt Designer, say) is lost at the next run, so
the test layout_form_source fails on it: `make_form.py --check` compares the .ui with what this file writes.
Unnamed spacers are numbered; every other object is named here, and the generator refuses duplicate names.
"""
import difflib
import itertools
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "ui", "MainWin.ui")
QMAX = 16777215

# ---------------------------------------------------------------------------------------------------------------
# Shared looks
# ---------------------------------------------------------------------------------------------------------------
HOVER = ("qconicalgradient(cx:0, cy:0, angle:135, stop:0 rgba(255, 255, 0, 80), stop:0.375 rgba(255, 255, 0, 80), "
         "stop:0.423533 rgba(251, 255, 0, 145), stop:0.45 rgba(247, 255, 0, 208), "
         "stop:0.477581 rgba(255, 244, 71, 130), stop:0.518717 rgba(255, 218, 71, 130), "
         "stop:0.55 rgba(255, 255, 0, 255), stop:0.57754 rgba(255, 203, 0, 130), "
         "stop:0.625 rgba(255, 255, 0, 80), stop:1 rgba(255, 255, 0, 80))")
FRAME = "border-style:solid;border-width:1px;border-radius:5px;border-color:rgb(89, 173, 229);height:18px;"


def framed(colours, extra=""):
    return "QPushButton{" + colours + FRAME + "}\n" + extra + "QPushButton:hover{background:" + HOVER + ";}"


GREY_BTN = framed("color:#333333;background-color:#f0f0f0;",
                  "QPushButton:disabled{color:#666666;background-color:#cccccc;}\n")
RED_BTN = framed("color:rgb(255, 0, 0);")
BLACK_BTN = framed("color:rgb(0, 0, 0);")
PLAIN_BTN = framed("")
BLUE_BTN = framed("color:rgb(0, 0, 255);")
CHECK_LOOK = "QCheckBox{color: black;}\nQCheckBox:checked{color: blue;background-color: rgb(255, 230, 255);}"
RADIO_LOOK = "QRadioButton{color: black;}\nQRadioButton:checked{color: blue;background-color: rgb(255, 230, 255);}"
WHITE = "background-color: rgb(255, 255, 255);"
RED_INPUT = "background-color: rgb(255, 255, 255);\ncolor: rgb(255, 0, 0);"
BLUE_TEXT = "color: rgb(0, 0, 255);"
RED_TEXT = "color: rgb(255, 0, 0);"
FRAMED_BOX = "border: 2px solid grey;border-radius: 5px;margin-top: 1.5ex;"


def box_look(title_colour, background):
    return "QGroupBox{color: " + title_colour + ";background-color: " + background + ";}"


# ---------------------------------------------------------------------------------------------------------------
# Rich-text documents
# ---------------------------------------------------------------------------------------------------------------
DOC_HEAD = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd">\n'
            '<html><head><meta name="qrichtext" content="1" /><style type="text/css">\n'
            "p, li { white-space: pre-wrap; }\n"
            "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400; "
            'font-style:normal;">\n')
PARA = "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"


def doc(paragraphs):
    return DOC_HEAD + "\n".join(paragraphs) + "</body></html>"


def empty_para(align=None):
    a = ' align="%s"' % align if align else ""
    return '<p%s style="-qt-paragraph-type:empty; %s"><br /></p>' % (a, PARA)


def text_para(text, colour=None):
    colour = " color:%s;" % colour if colour else ""
    return '<p style=" %s"><span style=" font-size:11pt;%s">%s</span></p>' % (PARA, colour, text)


EMPTY_LOG = doc([empty_para()])
LOGO_DOC = doc([empty_para("center")] * 3 +
               ['<p align="center" style=" %s"><img src=":/imgs/logo.png" width="100" /></p>' % PARA])
INDENT = "    "
NOTICE_DOC = doc([
    text_para(INDENT + "本程序仅对办公物品提供工具化的处理，对物品使用的合法性及处理结果不承担任何责任，"
              "请在使用前充分权衡以下风险：", "#0000ff"),
    text_para(INDENT + "1、处理结果能否合法采信（如临时投票结果等），是否允许连接互联网，"
              "建议仅在局域网内使用本程序；", "#0000ff"),
    text_para(INDENT + "2、数据库是否完整、是否被窃取或攻击，账户是否可能被冒用等；", "#0000ff"),
    text_para(INDENT + "请保障运行本程序的计算机的安全，不要让他人随意使用；涉密信息请依法依规处理。", "#0000ff"),
    text_para(INDENT + "-" * 55),
    text_para(INDENT + "1、指纹功能基于指纹仪厂商星高的SDK开发，推荐使用“星高SHU0818”或同类型号的USB光学指纹仪，"
              "购买时请选择USB-A接口；指纹用于快速登录和借出（可代替借书证，降低学校的借阅成本）；"
              "除UOS操作系统龙芯LoongArch64处理器的版本外，各种处理器架构均可使用；"
              "在Linux下，首次运行程序时会提示设置指纹仪的USB端口，请按提示操作。"),
    text_para(INDENT + "2、UOS操作系统LoongArch64版本的客户端不能使用指纹仪。"),
    text_para(INDENT + "3、扫码枪不受影响。"),
])


# ---------------------------------------------------------------------------------------------------------------
# Form model: properties, widgets, layouts, spacers
# ---------------------------------------------------------------------------------------------------------------
class Prop:
    def __init__(self, name, kind, value, notr=False, attribute=False):
        self.name, self.kind, self.value, self.notr, self.attribute = name, kind, value, notr, attribute


def string(name, value, notr=False):
    return Prop(name, "string", value, notr)


def text(value):
    return string("text", value)


def title(value):
    return string("title", value)


def sheet(value, translated=False):
    return string("styleSheet", value, notr=not translated)


def boolean(name, value=True):
    return Prop(name, "bool", value)


def number(name, value):
    return Prop(name, "number", value)


def enum(name, value):
    return Prop(name, "enum", value)


def font(points=None, bold=None):
    return Prop("font", "font", (points, bold))


BOLD = font(bold=True)
NORMAL = font(bold=False)
CENTRE = Prop("alignment", "set", "Qt::AlignCenter")
LEFT = Prop("alignment", "set", "Qt::AlignLeading|Qt::AlignLeft|Qt::AlignVCenter")
TOP_LEFT = Prop("alignment", "set", "Qt::AlignLeading|Qt::AlignLeft|Qt::AlignTop")
WRAP = boolean("wordWrap")
LTR = enum("layoutDirection", "Qt::LeftToRight")
RTL = enum("layoutDirection", "Qt::RightToLeft")
RESIZABLE = boolean("widgetResizable")
FIT_CONTENTS = enum("sizeAdjustPolicy", "QAbstractScrollArea::AdjustToContents")
READ_ONLY = boolean("readOnly")
# A click on an option or a clear button leaves the keyboard focus in the scan field that had it, so
# the scanner's next code lands there; Tab still reaches the control.
CLICK_KEEPS_FOCUS = enum("focusPolicy", "Qt::TabFocus")


def policy(h, v):
    return Prop("sizePolicy", "sizepolicy", (h, v))


def min_size(w=0, h=0):
    return Prop("minimumSize", "size", (w, h))


def max_size(w=QMAX, h=QMAX):
    return Prop("maximumSize", "size", (w, h))


def fixed(w=None, h=None):
    return [min_size(w or 0, h or 0), max_size(w or QMAX, h or QMAX)]


class Widget:
    def __init__(self, cls, name, *props, layout=None, children=(), page_title=None):
        self.cls, self.name, self.layout, self.children, self.page_title = cls, name, layout, list(children), page_title
        self.props = {}
        for p in flatten(props):
            if p.name in ("minimumSize", "maximumSize") and p.name in self.props:
                # a width limit and a height limit given apart describe one size property
                base = 0 if p.name == "minimumSize" else QMAX
                old = self.props[p.name].value
                p = Prop(p.name, "size", tuple(n if n != base else o for n, o in zip(p.value, old)))
            self.props[p.name] = p


class Layout:
    def __init__(self, cls, name, items, spacing=None, hspacing=None, vspacing=None, margins=None,
                 rowstretch=None, colstretch=None):
        self.cls, self.name, self.items = cls, name, items
        self.spacing, self.hspacing, self.vspacing = spacing, hspacing, vspacing
        if isinstance(margins, int):
            margins = (margins,) * 4
        self.margins = margins or (None,) * 4
        self.rowstretch, self.colstretch = rowstretch, colstretch


class Spacer:
    counter = itertools.count(1)

    def __init__(self, orientation, width, height, name=None):
        self.orientation, self.width, self.height = orientation, width, height
        self.name = name or "%sSpacer_%d" % (orientation, next(Spacer.counter))


def flatten(items):
    for it in items:
        if isinstance(it, (list, tuple)):
            yield from flatten(it)
        else:
            yield it


def hs(width=40):
    return Spacer("horizontal", width, 20)


def vs(height=20):
    return Spacer("vertical", 20, height)


def hbox(name, items, **kw):
    return Layout("QHBoxLayout", name, items, **kw)


def vbox(name, items, **kw):
    return Layout("QVBoxLayout", name, items, **kw)


def grid(name, cells, **kw):
    return Layout("QGridLayout", name, cells, **kw)


class Stretch:
    """A box-layout item with a stretch factor."""

    def __init__(self, item, stretch):
        self.item, self.stretch = item, stretch


class Cell:
    def __init__(self, item, row, column, rowspan=1, colspan=1):
        self.item, self.row, self.column, self.rowspan, self.colspan = item, row, column, rowspan, colspan


# Widget kinds -------------------------------------------------------------------------------------------------
def label(name, caption, *props):
    return Widget("QLabel", name, text(caption), *props)


def value(name, caption, *props):
    """A bold label that shows a value."""
    return Widget("QLabel", name, text(caption), BOLD, *props)


def button(name, caption, look, *props, default=False):
    extra = [boolean("autoDefault", False), boolean("default")] if default else []
    return Widget("QPushButton", name, text(caption), sheet(look), *props, *extra)


def grey_button(name, caption, *props, default=True):
    return button(name, caption, GREY_BTN, NORMAL, *props, default=default)


def blue_button(name, caption):
    return button(name, caption, BLUE_BTN, BOLD)


def check(name, caption, checked, *props, tip=None):
    tooltip = [string("toolTip", tip)] if tip else []
    return Widget("QCheckBox", name, text(caption), tooltip, sheet(CHECK_LOOK), boolean("checked", checked), *props,
                  CLICK_KEEPS_FOCUS)


def radio(name, caption, checked, *props, look=None):
    return Widget("QRadioButton", name, text(caption), BOLD, look or sheet(RADIO_LOOK),
                  [boolean("checked")] if checked else [], *props, CLICK_KEEPS_FOCUS)


def edit(name, *props, initial=""):
    return Widget("QLineEdit", name, text(initial), *props)


def red_edit(name, *props):
    return edit(name, sheet(RED_INPUT), *props)


def rich_text(name, document, *props):
    return Widget("QTextEdit", name, string("html", document), *props)


def panel(name, layout=None, *props, children=()):
    return Widget("QWidget", name, *props, layout=layout, children=children)


def white(name, layout=None, *props, children=()):
    return panel(name, layout, sheet(WHITE), *props, children=children)


def table(name, *props):
    return Widget("QTableView", name, FIT_CONTENTS, *props)


def scroll(name, content, *props):
    return Widget("QScrollArea", name, RESIZABLE, *props, children=[content])


def grid_scroll(name, contents_name, grid_view, *props):
    """A resizable scroll area whose contents hold one table view with zero margins and spacing."""
    contents = panel(contents_name, grid("layout_" + contents_name, [Cell(grid_view, 0, 0)], spacing=0, margins=0))
    return scroll(name, contents, min_size(h=70), max_size(h=999), *props)


def spin(name, initial):
    return Widget("QSpinBox", name, LTR, number("minimum", 1), number("maximum", 999), number("singleStep", 10),
                  number("value", initial))


def date_time(name):
    return Widget("QDateTimeEdit", name, max_size(w=999), string("displayFormat", "yyyy-MM-dd HH:mm:ss"),
                  boolean("calendarPopup"))


def desk_box(name, caption, colour, background, layout, *props):
    return Widget("QGroupBox", name, title(caption), font(11, True), LTR, CENTRE, sheet(box_look(colour, background)),
                  *props, layout=layout)


def page(name, caption, layout=None, *props, children=()):
    return Widget("QWidget", name, *props, layout=layout, children=children, page_title=caption)


# ---------------------------------------------------------------------------------------------------------------
# The window
# ---------------------------------------------------------------------------------------------------------------
def frame():
    title_row = hbox("horizontalLayout_title", [
        hs(), label("lbdatype", "lbdatype", font(20, True), sheet("color: rgb(255, 0, 255);")), hs()])
    reload_strip = white("widget_37", grid("layout_widget_37", [
        Cell(hs(), 0, 0),
        Cell(label("label_18", "如果服务端有用户指纹信息的变化，（在初始化正确连接服务后）请重新加载指纹库。"), 0, 1),
        Cell(grey_button("btReLoadZWYi", " 重新加载指纹库 "), 0, 2),
    ], margins=3, vspacing=3))
    table_view = panel("widgetTableview", vbox("layout_widgetTableview", [
        # it gives up all its height first, so the window fits low screens
        Widget("QTextEdit", "textEdit_2", sheet("background-color: rgb(212, 208, 200);"), min_size(h=1)),
        reload_strip,
    ], spacing=0, margins=0))
    device_strip = panel("widget_4", hbox("layout_widget_4", [
        hbox("horizontalLayout_device", [
            grey_button("btLoadZWYi", " 连接指纹仪 "),
            label("label_17", "指纹数:"),
            value("lbLoadZwNum", "0", sheet("color: rgb(0, 0, 255);\nborder: 1px solid #4B91E5;")),
            value("tbzwState", "指纹仪状态", sheet("color: rgb(255, 0, 0);\nborder: 1px solid #4B91E5;")),
            label("lbZhiwenTab", "登录", min_size(w=60), CENTRE),
            label("lbZhiwenState", "12345678", min_size(w=60), max_size(w=999), sheet(BLUE_TEXT), CENTRE),
            grey_button("btCloseZWYi", " 断开指纹仪 "),
        ], spacing=3),
        value("lbWebState", "未初始化", sheet(RED_TEXT)),
        hs(),
        label("label_12", " 用户:"),
        value("lbDenglu", "未登录", sheet(""), CENTRE),
        value("tbDlState2", "未登录", sheet(BLUE_TEXT), CENTRE),
        grey_button("btUserExit", "用户退出", policy("Fixed", "Fixed"), string("toolTip", "插入【标签】"),
                    default=False),
    ], margins=(0, 2, 3, 2)), sheet("background-color: rgb(255, 255, 255);\n"), max_size(h=30))
    fingerprint_panel = panel("widget_35", vbox("layout_widget_35", [
        label("imgZhiwen", "imgZhiwen", fixed(130, 160), sheet(WHITE), CENTRE, WRAP),
        Widget("QTextEdit", "textEditStatus", fixed(w=130), font(10, True)),
    ], spacing=3, margins=(0, 6, 3, 6)), fixed(h=380))
    tabs = Widget("QTabWidget", "tabs", fixed(h=380), policy("Expanding", "Ignored"), RTL,
                  number("currentIndex", 0), children=[
                      login_page(),
                      page("tab_Item", "◇", grid("layout_tab_Item", [Cell(panel("widget_56", None, min_size(w=100)),
                                                                          0, 0)], margins=3), LTR),
                      page("tab_itemAdmin", "◇", None, LTR),
                      page("tabUsers", "◇", None, LTR),
                      page("tabAnku", "◇", None, LTR),
                      lending_page(),
                      returns_page(),
                      records_page(),
                      overdue_page(),
                      notice_page(),
                  ])
    central = panel("centralwidget", grid("gridLayout_4", [
        Cell(title_row, 0, 0),
        Cell(table_view, 1, 0),
        Cell(device_strip, 2, 0),
        Cell(Widget("Line", "line", enum("frameShadow", "QFrame::Sunken"), enum("orientation", "Qt::Horizontal")),
             3, 0),
        Cell(hbox("horizontalLayout_3", [fingerprint_panel, Stretch(tabs, 1)], margins=(0, None, None, None)), 4, 0),
    ], vspacing=6), policy("Ignored", "Ignored"))
    icon = Prop("windowIcon", "iconset", ":/imgs/logo.png")
    return Widget("QMainWindow", "MainWindow", Prop("geometry", "rect", (0, 0, 1230, 663)), policy("Fixed", "Fixed"),
                  min_size(0, 0), max_size(QMAX, QMAX), icon, string("windowTitle", "Tavirel_借还客户端"),
                  children=[central])


def login_page():
    left = Widget("QGroupBox", "groupBox", title("借还客户端"), BOLD, CENTRE,
                  sheet("QGroupBox{" + FRAMED_BOX + "}"),
                  layout=vbox("layout_groupBox", [
                      hbox("horizontalLayout_showLabel", [
                          hs(),
                          rich_text("show_label", LOGO_DOC, fixed(200, 200),
                                    sheet("background-color: rgba(255, 255, 255, 0);"),
                                    enum("frameShape", "QFrame::WinPanel")),
                          hs(),
                      ]),
                  ], spacing=0, margins=(9, 15, 9, 3)))
    middle = Widget("QGroupBox", "groupBox_4", title("lbTitle"), font(12, True), sheet("QGroupBox{color: darkgreen;}"),
                    CENTRE, layout=grid("gridNameTitle", [
                        Cell(label("showLogo", "", CENTRE, WRAP), 0, 0),
                        Cell(label("lbdanwName", "lbdanwName", font(12, True), sheet("color: rgb(85, 170, 255);"),
                                   CENTRE), 1, 0),
                    ], vspacing=3, margins=(None, 9, None, 3), rowstretch="1,0"))
    caption_look = sheet("color: rgb(0, 0, 255);\nbackground-color: rgba(255, 255, 255, 0);")
    right = Widget("QGroupBox", "groupBox_6", title("用户登录"), BOLD, CENTRE, sheet(
        "QGroupBox{background-image: url(':/imgs/jybg.png');background-repeat: no-repeat;"
        "background-position: center;background-origin: margin;" + FRAMED_BOX + "padding: 10px;}"),
        layout=grid("gridLayout_3", [
            Cell(edit("txtIpPort", initial="http://192.168.1.10:30303"), 0, 0, 1, 4),
            Cell(value("tbDlState", "未初始化", caption_look, LEFT), 1, 0),
            Cell(hs(), 1, 1),
            Cell(grey_button("btoutwebip", " 连接初始化 "), 1, 2, 1, 2),
            Cell(label("lbTitle_2", "用户名：", NORMAL, caption_look, CENTRE), 2, 0),
            Cell(edit("tbCUsername", BOLD), 2, 1),
            Cell(grey_button("btCDengluClear", " X "), 2, 2),
            Cell(hs(), 2, 3),
            Cell(hs(200), 3, 0),
            Cell(check("cbOldName", "记着用户名", True), 3, 1),
            Cell(grey_button("btAddZhancun", "暂存名"), 3, 2, 1, 2),
            Cell(label("lbTitle_4", "密  码：", NORMAL, caption_look, CENTRE), 4, 0),
            Cell(edit("tbCPassword", BOLD, enum("echoMode", "QLineEdit::Password")), 4, 1),
            Cell(hs(30), 4, 2),
            Cell(hs(40), 4, 3),
            Cell(hbox("horizontalLayout_login", [hs(), button("btCDenglu", "  登  录  ", RED_BTN, BOLD, default=True),
                                                 hs()]), 5, 0, 1, 4),
            Cell(vs(100), 6, 0, 1, 4),
        ], margins=(50, 40, 50, None), colstretch="1,0,0,0"))
    return page("tabDenglu", "登录", grid("gridLayout_7", [Cell(left, 0, 0), Cell(middle, 0, 1), Cell(right, 0, 2)],
                                        hspacing=20, vspacing=9, margins=(20, None, 20, 9), colstretch="1,1,1"), LTR)


def notice_page():
    notice = rich_text("textEdit_3", NOTICE_DOC, READ_ONLY, sheet("background-color: rgb(240, 240, 240);"),
                       enum("frameShape", "QFrame::Box"))
    return page("tab_10", "重要提示", grid("gridLayout_6", [Cell(notice, 0, 0)]), LTR)


def row(name, layout_name, items, margins=(3, 1, 3, 1), **kw):
    """A white panel holding one horizontal row."""
    return white(name, hbox(layout_name, items, margins=margins, **kw))


def lending_page():
    blue = sheet(BLUE_TEXT)
    photo = white("panelReaderPhoto", hbox("layout_panelReaderPhoto", [
        hs(), label("lbSelReaderImg", "lbSelReaderImg", fixed(100, 135), sheet("background-color: rgb(170, 255, 255);"),
                    CENTRE, WRAP), hs()], margins=3))
    left_column = panel("widget_19", vbox("layout_widget_19", [
        photo,
        row("panelReaderId", "layout_panelReaderId", [
            label("label_106", "id:"), value("tbReaderId", "Id", min_size(w=30)), hs(),
            label("label_108", " 有效:"), value("tbReaderYouxiao", "YX")]),
        row("panelReaderCode", "layout_panelReaderCode", [
            label("label_100", "编号:"), value("tbReaderCode", "tbCode"), hs(),
            label("label_122", "类别:"), value("tbReaderLeibie", "Leibie", blue)]),
        row("panelReaderUser", "layout_panelReaderUser", [
            label("label_85", "用户名:"), value("tbReaderUser", "User"), hs(),
            label("label_93", "性别:"), value("tbReaderSex", "Sex", min_size(w=20))]),
        row("panelReaderDepart", "layout_panelReaderDepart", [
            label("label_94", "部门:"), value("tbReaderDepart", "Dept"), hs()]),
        row("panelReaderCounts", "layout_panelReaderCounts", [
            label("label_97", "限借数:"), value("tbReaderXJShu", "XJS", min_size(w=25)),
            label("label_96", "未还:"), value("tbReaderWHShu", "WHS", min_size(w=25)),
            label("label_99", "可借:"), value("tbReaderKJShu", "KJ", min_size(w=25))], spacing=2),
        row("panelReaderDays", "layout_panelReaderDays", [
            check("cbXTianshu", "限借天数：", True), value("tbReaderTShu", "TShu"), hs()]),
    ], spacing=3, margins=(None, 0, None, 0)), sheet("background-color: rgb(85, 170, 255);"))
    lookup = white("panelReaderLookup", vbox("layout_panelReaderLookup", [
        hbox("horizontalLayout_lookupByCode", [
            radio("rbAnUserSCZD", "按速查字段:", True), value("tbUserSCZD", "SCZD"),
            value("tbUserSCZDval", "SCZD", blue), hs()]),
        hbox("horizontalLayout_lookupByName", [
            radio("rbAnUserName", "按姓名(模糊查询)：", False), hs(),
            button("btReaderNameClear", " X↓", BLACK_BTN, NORMAL, CLICK_KEEPS_FOCUS)]),
        white("panelReaderInput", hbox("layout_panelReaderInput", [
            edit("txtReaderCode", BOLD), button("btReaderCode", "  查询  ", PLAIN_BTN, BOLD)], margins=(0, 3, 0, 3))),
    ], spacing=3, margins=3))
    right_column = vbox("verticalLayout_readerRight", [
        row("panelReaderName", "layout_panelReaderName", [
            label("label_92", "姓名:"),
            value("tbReaderName", "Name", font(12, True), blue, min_size(w=100)), hs(),
            check("cbSoundR", "语音", True)], margins=3),
        row("panelReaderKejie", "layout_panelReaderKejie", [
            label("label_78", "是否可借:"),
            Stretch(value("tbReaderKejie", "Kejie", font(12, True), sheet(RED_TEXT)), 1),
            check("cbSounJCState", "声音", True)], margins=3, spacing=3),
        row("panelReaderZhiwen", "layout_panelReaderZhiwen", [
            label("label_11", "指纹："),
            Stretch(value("lbZhiwenState5", "lbZhiwenState5", blue, min_size(w=40), LEFT), 1), hs()], margins=3),
        lookup,
        Stretch(grid_scroll("scrollArea_7", "scrollAreaContents_7", table("dataGridReader", sheet(WHITE))), 1),
    ], spacing=2)
    reader_box = desk_box("groupBox_11", "借出读者信息", "rgb(255, 0, 0)", "rgb(170, 255, 255)", hbox(
        "layout_groupBox_11", [left_column, right_column], spacing=6, margins=(3, 3, 3, 0)))

    qita_look = sheet(RADIO_LOOK, translated=True)  # set together with the texts
    lend_box = desk_box("groupBox_12", "项目借出", "rgb(255, 0, 0)", "rgb(170, 255, 255)", vbox("layout_groupBox_12", [
        row("panelLendOptions", "layout_panelLendOptions", [
            check("cbShoutiaoJiechu", "项目首条直接借出", True),
            check("cbItem9str", "不少于9个字符", True),
            check("cbNoDbJiechu", "非库项目直接借出", False),
            check("cbLianxuJiechu", "连续借出", False,
                  tip="勾选后借出成功不清除读者：同一读者可连续扫描多个项目，扫描下一位读者的速查码（或在项目框按Esc回到读者框）即换人。"),
            label("label_110", "  非库项目摘要:"),
            edit("txtNoDbJiechu", BOLD, initial="非库摘要"),
            button("btNoDbJiechu", " 非库项目借出 ", PLAIN_BTN, BOLD)], margins=3),
        row("panelItemQuery", "layout_panelItemQuery", [
            panel("widget_9", hbox("layout_widget_9", [
                radio("rbAnItemSCZD", "按速查字段:", True),
                value("tbItemSCZD", "tbItemSCZD", blue),
                radio("rbAnItemQita", "按其它:", False, look=qita_look),
            ], margins=0)),
            Widget("QComboBox", "cmbSelItem"),
            edit("txtSelItem", BOLD),
            button("btSelItem", "查询项目并借出", PLAIN_BTN, BOLD)], margins=(3, 0, 3, 0), spacing=0),
        panel("widget_68", None, min_size(w=20), max_size(h=60)),
        white("panelZhaiyao", grid("layout_panelZhaiyao", [
            Cell(label("label_15", "记录摘要:"), 0, 0),
            # a click on a summary box would otherwise give the strip the focus
            Cell(scroll("scrollCBZhaiyao", white("PnlCBZhaiyao"), fixed(h=30), TOP_LEFT,
                        enum("focusPolicy", "Qt::NoFocus")), 0, 1),
            Cell(check("cbZhaiyao", "←全选/全不选", False), 0, 2),
            Cell(hs(), 0, 3),
            Cell(check("cbSoundJ", "成功借出声音", True), 0, 4),
        ], margins=3, vspacing=3, colstretch="0,1,0,0,0")),
        row("panelItemCount", "layout_panelItemCount", [
            label("label_13", " 数量:"), value("lbSelItemNum", "0", min_size(w=20)),
            label("label_98", "[标识]字段:"), value("lbITEMBIAOSHI_3", "[标识]", min_size(w=40), LEFT),
            label("label_109", " [标识]值:"), value("lbITEMBIAOSHI_3val", "[标识]值", min_size(w=40), LEFT),
            hs(),
            Stretch(value("lbJiechuTishi", "借出提示", sheet(RED_TEXT), min_size(w=40), LEFT), 1)],
            margins=3, spacing=2),
        Stretch(white("widget_50", grid("layout_widget_50", [
            Cell(grid_scroll("scrollArea_6", "scrollAreaContents_6", table("dataGridSelItem_2")), 0, 0)],
            spacing=0, margins=0)), 1),
        Stretch(scroll("scrollJLTxt_2", panel("PnlJLTxt_2", grid("layout_PnlJLTxt_2", [
            Cell(rich_text("txtJiechuJilu", EMPTY_LOG, READ_ONLY, sheet(WHITE), max_size(h=999)), 0, 0)],
            spacing=0, margins=0), sheet("background-color: rgb(170, 255, 127);"), min_size(h=100),
            max_size(h=999)), max_size(h=100), TOP_LEFT), 1),
    ], spacing=3, margins=(3, 3, 3, 0)))
    # Margins and spacing as narrow as the boxes' frames allow: the page's width is the form's.
    return page("tab", "项目借出", grid("gridLayout_24", [Cell(reader_box, 0, 0), Cell(lend_box, 0, 1)],
                                    hspacing=4, vspacing=2, margins=(3, None, 3, 3)), LTR)


def returns_page():
    blue = sheet(BLUE_TEXT)

    def lookup_row(name, caption_name, caption, field, input_name, input_font, button_name, button_caption):
        return white(name, hbox("layout_" + name, [
            label(caption_name, caption), hs(200), field,
            red_edit(input_name, input_font, fixed(w=150)),
            blue_button(button_name, button_caption)], spacing=0, margins=(3, 0, 3, 0)))

    item_box = desk_box("groupBox_16", "归还：未还记录中的项目信息", "rgb(0, 0, 255)", "rgb(255, 217, 250)", grid(
        "layout_groupBox_16", [
            Cell(row("panelGhHint", "layout_panelGhHint", [label(
                "label_134", "归还项目：先查询欲归还的项目，如果该项目仅有一条未还记录，则直接归还，如果有多条，"
                "可再查询欲还的读者，然后归还。也可直接选择归还项目。", WRAP)], margins=3), 0, 0),
            Cell(lookup_row("panelGhByCode", "label_128", "按项目速查字段:", value("tbItemSCZDgh", "tbItemSCZD", blue),
                            "txtItemSCZDgh", BOLD, "btItemSCZDgh", " 按项目速查字段查询并归还 "), 1, 0),
            Cell(lookup_row("panelGhByBiaoshi", "label_129", "按项目[标识]字段:",
                            value("lbITEMBIAOSHIgh", "[标识]", blue, LEFT),
                            "txtITEMBIAOSHIgh", BOLD, "btITEMBIAOSHIgh", " 按项目标识字段查询并归还 "), 3, 0),
            Cell(lookup_row("panelGhByZhaiyao", "label_145", "按项目[摘要]:", label("label_9", "[摘要]"),
                            "txtIZhaiyaogh", NORMAL, "btIZhaiyaogh", " 按项目摘要模糊查询并归还 "), 4, 0),
            Cell(row("panelGhCount", "layout_panelGhCount", [
                label("label_14", "未还记录数量:"), value("lbItemNumgh", "0", sheet(WHITE), min_size(w=25)),
                label("label_111", "借还记录id："), value("tbJiluId", "tbJiluId", sheet(WHITE)), hs(80),
                check("cbSounGHState", "状态声音", True), hs(10),
                check("cbSoundgh", "归还成功声音", True)], margins=3, spacing=3), 5, 0),
            Cell(value("lbguihuanTishi", "归还提示", sheet(RED_TEXT), min_size(w=40), LEFT), 6, 0),
            Cell(white("panelGhGrid", grid("layout_panelGhGrid", [
                Cell(grid_scroll("scrollArea_9", "scrollAreaContents_9", table("dataGridSelItemgh")), 0, 0)],
                margins=(3, 0, 3, 0))), 7, 0),
            Cell(white("widget_67", hbox("layout_widget_67", [], margins=(3, 0, 3, 0))), 8, 0),
        ], vspacing=3, margins=(9, 3, 9, 0)))
    reader_box = desk_box("groupBox_15", "归还：未还记录中的读者信息", "rgb(0, 0, 255)", "rgb(255, 217, 250)", vbox(
        "layout_groupBox_15", [
            row("panelGhZhiwen", "layout_panelGhZhiwen", [
                label("label_16", "指纹："),
                Stretch(value("lbZhiwenState6", "lbZhiwenState6", blue, min_size(w=40), LEFT), 1), hs()], margins=3),
            white("panelGhReaderCode", vbox("layout_panelGhReaderCode", [
                hbox("horizontalLayout_ghReaderField", [
                    label("label_130", "按读者速查字段:"), value("tbUserSCZDgh", "tbUserSCZD", blue), hs()]),
                hbox("horizontalLayout_ghReaderInput", [
                    Stretch(red_edit("txtUserSCZDgh", BOLD), 1), blue_button("btUserSCZDgh", "  查询并归还  ")]),
            ], spacing=3, margins=3)),
            row("panelGhReaderName", "layout_panelGhReaderName", [
                label("label_133", "按读者姓名:"), red_edit("txtUserNamegh", BOLD),
                blue_button("btUserNamegh", "  查询并归还  ")], margins=3),
            Stretch(scroll("scrollJLTxt_3", panel("PnlJLTxt_3", grid("layout_PnlJLTxt_3", [
                Cell(rich_text("txtGuihuanJilu", EMPTY_LOG, READ_ONLY, sheet(WHITE), max_size(h=270)), 0, 0)],
                spacing=0, margins=0)), TOP_LEFT), 1),
        ], spacing=3, margins=(None, 3, None, 3)))
    return page("tab_3", "归还项目", hbox("layout_tab_3", [Stretch(item_box, 3), Stretch(reader_box, 2)],
                                      spacing=9, margins=(9, 9, 9, 6)), LTR)


def records_page():
    blue = sheet(BLUE_TEXT)
    red = sheet(RED_TEXT)

    def query_row(name, items, spacing=0):
        return white(name, hbox("layout_" + name, items, spacing=spacing, margins=0))

    def date_group(layout_name, caption_name, caption, picker, text_name, clear_name):
        return hbox(layout_name, [
            label(caption_name, caption), date_time(picker), Stretch(red_edit(text_name), 1),
            button(clear_name, " X ", BLACK_BTN, NORMAL, CLICK_KEEPS_FOCUS)])

    filters = white("widget_77", hbox("layout_widget_77", [
        hbox("horizontalLayout_jlFilters", [
            panel("widget_71", hbox("layout_widget_71", [
                radio("rbShengxuJl", "升序", True), radio("rbJiangxuJl", "降序", False)], margins=(3, 0, 10, 0))),
            panel("widget_46", hbox("layout_widget_46", [
                radio("rbAllJilu", "全部", True), radio("rbWeihuanJilu", "未还", False),
                radio("rbYihuanJilu", "已还", False)], margins=(10, 0, 10, 0))),
            panel("widget_80", hbox("layout_widget_80", [blue_button("btNoZDSel", " 查询 ")],
                                    margins=(10, 0, 10, 0))),
        ]),
        check("cbNolimitRiqiJl", "全部(不限日期)", True),
        Stretch(date_group("horizontalLayout_jlStart", "label_125", "起始日期:", "datepickerJlStart",
                           "txtJhStartValue", "btJlClearStart"), 1),
        Stretch(date_group("horizontalLayout_jlEnd", "label_132", "截止日期:", "datepickerJlEnd",
                           "txtJhEndValue", "btJlClearEnd"), 1),
    ], margins=(6, None, 6, None)))
    narrow = max_size(w=100)
    reader_queries = vbox("verticalLayout_jlReaderQueries", [
        query_row("panelJlReaderCode", [
            label("label_141", " 按[读者速查字段]查询"), value("tbUserSCZDjl", "速查", blue, min_size(w=20), LEFT),
            Stretch(red_edit("txtRSCJl", narrow), 1), blue_button("btRSCJl", " 查询 "),
            label("label_10", "指纹："),
            Stretch(value("lbZhiwenState7", "lbZhiwenState7", blue, min_size(w=40), LEFT), 2)]),
        query_row("panelJlReaderName", [
            label("label_139", " 按读者姓名查询："), red_edit("txtRNameJl", narrow),
            radio("rbRNmohuJl", "模糊", True), radio("rbRNjingqueJl", "精确", False),
            blue_button("btRNameJl", " 查询 "), hs()]),
        query_row("panelJlReaderDepart", [
            label("label_113", " 按读者部门查询"),
            Widget("QComboBox", "cbRDepartJl", BOLD, min_size(w=100), max_size(w=999)),
            blue_button("btRDepartJl", " 查询 "), hs()]),
        query_row("panelJlReaderRank", [
            label("label_121", " 按读者姓名借还次数查询："),
            radio("rbReduAllJl_2", "全部", True, LTR), radio("rbReduFirstJl_2", "前几名:", False, LTR),
            spin("spinBoxReduFirstJl_2", 10), blue_button("btReduJl_2", " 查询 "), hs()]),
    ], spacing=6, margins=(6, None, None, 6))
    item_queries = vbox("verticalLayout_jlItemQueries", [
        query_row("panelJlItemCode", [
            label("label_144", " 按[项目速查字段]查询"), value("tbItemSCZDjl", "速查", blue, min_size(w=25), LEFT),
            Stretch(red_edit("txtISCJl", narrow), 1), blue_button("btISCJl", "查询"), hs()]),
        query_row("panelJlItemBiaoshi", [
            label("label_142", " 按项目[标识]"), value("lbITEMBIAOSHIJl", "[标识]", blue, min_size(w=40), LEFT),
            Stretch(red_edit("txtIBiaoshiJl", narrow), 1), blue_button("btIBiaoshiJl", "查询"), hs()], spacing=6),
        query_row("panelJlItemZhaiyao", [
            label("label_143", " 按项目摘要模糊查询："), red_edit("txtIZhaiyaoJl", narrow),
            blue_button("btIZhaiyaoJl", " 查询 "), hs()]),
        query_row("panelJlItemRank", [
            label("label_120", " 按项目速查字段借还热度查询："),
            radio("rbReduAllJl", "全部", True, LTR), radio("rbReduFirstJl", "前几名:", False, LTR),
            spin("spinBoxReduFirstJl", 50), blue_button("btReduJl", " 查询 "), hs()], spacing=3),
    ], spacing=6)
    result_panel = white("widget_74", vbox("layout_widget_74", [
        hbox("horizontalLayout_jlCount", [
            label("label_112", "查询数量:"), value("lbNumJilu", "0", blue, min_size(w=20)), hs()]),
        value("lbJiluTishi", "提示", red, min_size(w=40), LEFT),
        blue_button("btQuxiaoJilu", " 清除查询结果 "),
        blue_button("btDaochuJl", "   查询结果输出为xlsx   "),
    ], spacing=9, margins=(6, 10, 6, 3)))
    result_grid = white("widget_53", grid("layout_widget_53", [
        Cell(grid_scroll("scrollArea_10", "scrollAreaContents_10", table("dataGridJilu")), 0, 0)],
        spacing=0, margins=0), max_size(9999, 999))
    box = desk_box("groupBox_17", "借还记录查询", "rgb(0, 170, 0)", "rgb(255, 232, 149)", vbox("layout_groupBox_17", [
        filters,
        hbox("horizontalLayout_jlQueries", [Stretch(reader_queries, 4), Stretch(item_queries, 3), result_panel],
             spacing=20, margins=(None, 6, None, None)),
        Stretch(result_grid, 1),
    ], spacing=3, margins=(6, 0, 6, 3)), max_size(h=999))
    return page("tab_8", "借还记录", vbox("layout_tab_8", [box], spacing=3, margins=(6, None, 6, 3)), LTR)


def overdue_page():
    """Tab 8: the overdue list per class (list, export, print) and the lending charts."""
    blue = sheet(BLUE_TEXT)
    red = sheet(RED_TEXT)
    list_controls = white("widgetOverdueControls", hbox("layout_widgetOverdueControls", [
        blue_button("btOverdueList", " 列出超期未还 "),
        label("labelOverdueCutoff", "借出早于:"), value("lbOverdueCutoff", "", blue, min_size(w=80)),
        label("labelOverdueClass", "班级(部门):"),
        Widget("QComboBox", "cmbOverdueClass", BOLD, min_size(w=120), max_size(w=999)),
        Stretch(value("lbOverdueTishi", "", red, LEFT), 1),
        blue_button("btOverdueExport", " 按班级输出为xlsx "),
        blue_button("btOverduePreview", " 打印预览 "),
        blue_button("btOverduePrint", " 打印 "),
    ], spacing=6, margins=(6, 3, 6, 3)))
    list_grids = hbox("layout_overdueGrids", [
        Stretch(grid_scroll("scrollOverdue", "scrollOverdueContents", table("dataGridOverdue")), 3),
        Stretch(grid_scroll("scrollOverdueClasses", "scrollOverdueClassesContents", table("dataGridOverdueClasses")), 1),
    ], spacing=6)
    list_page = page("tabOverdueList", "超期未还名单", vbox("layout_tabOverdueList", [
        list_controls, Stretch(list_grids, 1)], spacing=3, margins=3), LTR)
    # The controls stand in a column, so the chart has the page's whole height for ten bar captions.
    chart_controls = white("widgetChartControls", vbox("layout_widgetChartControls", [
        label("labelChartStart", "起始日期:"),
        Widget("QDateEdit", "dateChartStart", string("displayFormat", "yyyy-MM-dd"), boolean("calendarPopup")),
        label("labelChartEnd", "截止日期:"),
        Widget("QDateEdit", "dateChartEnd", string("displayFormat", "yyyy-MM-dd"), boolean("calendarPopup")),
        blue_button("btChartLends", " 借出量 "),
        blue_button("btChartItems", " 项目前10名 "),
        blue_button("btChartReaders", " 读者前10名 "),
        value("lbChartTishi", "", red, LEFT),
        vs(),
        blue_button("btChartSave", " 图表保存为PNG "),
    ], spacing=4, margins=(6, 3, 6, 3)))
    chart_page = page("tabCharts", "借还图表", hbox("layout_tabCharts", [
        chart_controls,
        Stretch(white("PnlChart", vbox("layout_PnlChart", [], spacing=0, margins=0)), 1),
    ], spacing=3, margins=3), LTR)
    inner = Widget("QTabWidget", "tabsOverdue", number("currentIndex", 0), children=[list_page, chart_page])
    return page("tab_4", "超期与图表", vbox("layout_tab_4", [inner], spacing=0, margins=(6, 3, 6, 3)), LTR)


# ---------------------------------------------------------------------------------------------------------------
# XML writer
# ---------------------------------------------------------------------------------------------------------------
NAMES = set()


def claim(name):
    if not name or name in NAMES:
        raise SystemExit("missing or duplicate object name: %r" % name)
    NAMES.add(name)


def sub(parent, tag, text_value=None, **attrs):
    e = ET.SubElement(parent, tag, {k.replace("_", "-"): str(v) for k, v in attrs.items()})
    if text_value is not None:
        e.text = str(text_value)
    return e


def write_prop(parent, p, tag="property"):
    e = sub(parent, tag, name=p.name)
    if p.kind == "string":
        s = sub(e, "string", p.value or None)
        if p.notr:
            s.set("notr", "true")
    elif p.kind == "bool":
        sub(e, "bool", "true" if p.value else "false")
    elif p.kind in ("number", "enum", "set"):
        sub(e, p.kind, p.value)
    elif p.kind == "size":
        s = sub(e, "size")
        sub(s, "width", p.value[0])
        sub(s, "height", p.value[1])
    elif p.kind == "rect":
        r = sub(e, "rect")
        for k, v in zip(("x", "y", "width", "height"), p.value):
            sub(r, k, v)
    elif p.kind == "sizepolicy":
        s = sub(e, "sizepolicy", hsizetype=p.value[0], vsizetype=p.value[1])
        sub(s, "horstretch", 0)
        sub(s, "verstretch", 0)
    elif p.kind == "font":
        f = sub(e, "font")
        points, bold = p.value
        if points is not None:
            sub(f, "pointsize", points)
        if bold is not None:
            sub(f, "weight", 75 if bold else 50)
            sub(f, "bold", "true" if bold else "false")
    elif p.kind == "iconset":
        # Designer's form: the file name follows the normaloff element inside the iconset
        i = sub(e, "iconset", resource="resources.qrc")
        sub(i, "normaloff", p.value).tail = p.value
    else:
        raise ValueError(p.kind)


def write_widget(parent, w):
    claim(w.name)
    e = sub(parent, "widget", **{"class": w.cls, "name": w.name})
    for p in w.props.values():
        write_prop(e, p)
    if w.page_title is not None:
        write_prop(e, title(w.page_title), tag="attribute")
    if w.layout is not None:
        write_layout(e, w.layout)
    for child in w.children:
        write_widget(e, child)


def write_spacer(parent, s):
    claim(s.name)
    e = sub(parent, "spacer", name=s.name)
    write_prop(e, enum("orientation", "Qt::Horizontal" if s.orientation == "horizontal" else "Qt::Vertical"))
    write_prop(e, enum("sizeType", "QSizePolicy::Expanding"))
    e2 = sub(e, "property", name="sizeHint", stdset="0")
    size = sub(e2, "size")
    sub(size, "width", s.width)
    sub(size, "height", s.height)


def write_item(parent, item):
    if isinstance(item, Widget):
        write_widget(parent, item)
    elif isinstance(item, Layout):
        write_layout(parent, item)
    else:
        write_spacer(parent, item)


def write_layout(parent, lay):
    claim(lay.name)
    attrs = {"class": lay.cls, "name": lay.name}
    stretches = [it.stretch if isinstance(it, Stretch) else 0 for it in lay.items]
    if any(stretches):
        attrs["stretch"] = ",".join(map(str, stretches))
    if lay.rowstretch:
        attrs["rowstretch"] = lay.rowstretch
    if lay.colstretch:
        attrs["columnstretch"] = lay.colstretch
    e = sub(parent, "layout", **attrs)
    for prop, v in (("spacing", lay.spacing), ("horizontalSpacing", lay.hspacing), ("verticalSpacing", lay.vspacing)):
        if v is not None:
            write_prop(e, number(prop, v))
    for side, v in zip(("leftMargin", "topMargin", "rightMargin", "bottomMargin"), lay.margins):
        if v is not None:
            write_prop(e, number(side, v))
    for it in lay.items:
        if isinstance(it, Cell):
            attrs = {"row": it.row, "column": it.column}
            if it.rowspan != 1:
                attrs["rowspan"] = it.rowspan
            if it.colspan != 1:
                attrs["colspan"] = it.colspan
            write_item(sub(e, "item", **attrs), it.item)
        else:
            write_item(sub(e, "item"), it.item if isinstance(it, Stretch) else it)


HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          "<!-- Written by assets/make_form.py, the form's source: change the window there and run it. -->\n")


def form_text():
    ui = ET.Element("ui", version="4.0")
    sub(ui, "class", "MainWindow")
    write_widget(ui, frame())
    resources = sub(ui, "resources")
    sub(resources, "include", location="resources.qrc")
    sub(ui, "connections")
    ET.indent(ui, space=" ")
    return HEADER + ET.tostring(ui, encoding="unicode") + "\n"


def main():
    text_now = form_text()
    if sys.argv[1:] == ["--check"]:
        with open(OUT, encoding="utf-8", newline="") as f:
            committed = f.read()
        if committed == text_now:
            print("%s is what the generator writes (%d objects)" % (os.path.normpath(OUT), len(NAMES)))
            return 0
        sys.stdout.writelines(difflib.unified_diff(
            text_now.splitlines(True), committed.splitlines(True), "written by assets/make_form.py", "ui/MainWin.ui"))
        print("\nui/MainWin.ui differs from what assets/make_form.py writes (diff above: - generator, + file).\n"
              "The generator is the form's source: make the change in assets/make_form.py and run it.")
        return 1
    if sys.argv[1:]:
        raise SystemExit("usage: make_form.py [--check]")
    with open(OUT, "w", encoding="utf-8", newline="") as f:
        f.write(text_now)
    print("wrote %s (%d objects)" % (os.path.normpath(OUT), len(NAMES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
