#!/usr/bin/env python3
"""Fills translations/posshell_zh_CN.ts from the table below after `lupdate` (the CMake target
posshell_lupdate) has added new texts. Usage: translations/fill_zh_CN.py"""
import html
import os
import re

ZH = {
    "the page has not been asked for yet": "尚未请求页面",
    "the page is still loading: %1": "页面仍在加载：%1",
    'the page %1 has loaded but has not sent "初始化" yet (a page shows itself by sending "初始化")':
        "页面 %1 已加载，但尚未发送“初始化”（页面发送“初始化”后才会显示）",
    "the server answered HTTP status %1 for %2": "服务器对 %2 返回 HTTP 状态 %1",
    "no such file: %1": "文件不存在：%1",
    "the page %1 could not be loaded: %2": "无法加载页面 %1：%2",
    "no answer": "无应答",
    "posshell runs already for this user (process %1): this is a second copy.":
        "posshell 已在本用户下运行（进程 %1）：这是第二个副本。",
    "posshell runs already for this user: this is a second copy.":
        "posshell 已在本用户下运行：这是第二个副本。",
    "no picture at %1": "%1 处没有图片",
    "cannot load the picture": "无法加载图片",
    "picture: ": "图片：",
    "QR: ": "二维码：",
    "EAN-13: ": "EAN-13：",
    "Code 128: ": "Code 128：",
    "Resize": "调整大小",
    "Resize band": "调整区段高度",
    "Move": "移动",
    "Expression OK": "表达式正确",
    "Object": "对象",
    "Name": "名称",
    "Rename": "重命名",
    "Left": "左",
    "Top": "上",
    "Width": "宽度",
    "Height": "高度",
    "Geometry": "位置和大小",
    "Text": "文本",
    "Font": "字体",
    "Font size": "字号",
    "Bold": "粗体",
    "Italic": "斜体",
    "Word wrap": "自动换行",
    "Stretch": "自动伸展",
    "Center": "居中",
    "Right": "右",
    "Alignment": "对齐",
    "Bottom": "下",
    "Size": "字号",
    "Align": "水平对齐",
    "Vertical": "垂直对齐",
    "Frame": "边框",
    "Line width": "线宽",
    "Pen": "线宽",
    "Filled": "填充",
    "Rectangle": "矩形",
    "Code 128": "Code 128",
    "EAN-13": "EAN-13",
    "QR code": "二维码",
    "Barcode type": "条码类型",
    "Show text": "显示文字",
    "Barcode": "条码",
    "Type": "类型",
    "Choose picture...": "选择图片...",
    "Picture": "图片",
    "Choose picture": "选择图片",
    "Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;All files (*)":
        "图片 (*.png *.jpg *.jpeg *.bmp *.gif);;所有文件 (*)",
    "Band": "区段",
    "Band type": "区段类型",
    "Band name": "区段名称",
    "Band height": "区段高度",
    "Dataset": "数据集",
    "Page": "页面",
    "Custom": "自定义",
    "Paper": "纸张",
    "Roll (height follows the content)": "卷纸（高度随内容）",
    "Page width": "页宽",
    "Page height": "页高",
    "Roll": "卷纸",
    "Margin": "页边距",
    "Properties": "属性",
    "Data": "数据",
    "Save": "保存",
    "Open": "打开",
    "%1[*] - posshell report designer": "%1[*] - posshell 报表设计器",
    "Save report as": "报表另存为",
    "Report templates (*.rmf)": "报表模板 (*.rmf)",
    "Report designer": "报表设计器",
    "Save changes to %1?": "保存对 %1 的修改吗？",
    "Add band": "添加区段",
    "Insert": "插入",
    "Insert field": "插入字段",
    "Delete": "删除",
    "Delete band": "删除区段",
    "Paste": "粘贴",
    "Preview - %1": "预览 - %1",
    "Preview": "预览",
    "Variables": "变量",
    "Datasets": "数据集",
    "Functions": "函数",
    "IIF(condition, then, else): evaluates only the branch taken":
        "IIF(条件, 真值, 假值)：只计算选中的分支",
    "FormatFloat(format, number): 0 digit, # optional digit, , thousands":
        "FormatFloat(格式, 数字)：0 数字位，# 可省略的数字位，, 千位分隔",
    "number": "数字",
    "text": "文本",
    "Open report": "打开报表",
    "Report templates (*.rmf);;All files (*)": "报表模板 (*.rmf);;所有文件 (*)",
    "Main": "主工具栏",
    "&File": "文件(&F)",
    "&New": "新建(&N)",
    "&Open...": "打开(&O)...",
    "Recent files": "最近的文件",
    "&Save": "保存(&S)",
    "Save &as...": "另存为(&A)...",
    "&Preview": "预览(&P)",
    "&Close": "关闭(&C)",
    "&Edit": "编辑(&E)",
    "&Undo": "撤销(&U)",
    "&Redo": "重做(&R)",
    "Undo": "撤销",
    "Redo": "重做",
    "&Copy": "复制(&C)",
    "Cu&t": "剪切(&T)",
    "&Paste": "粘贴(&P)",
    "&Delete": "删除(&D)",
    "Select &all": "全选(&A)",
    "Align to the first selected": "与第一个选中对象对齐",
    "Left edges": "左边缘",
    "Right edges": "右边缘",
    "Top edges": "上边缘",
    "Bottom edges": "下边缘",
    "Centres across": "水平居中",
    "Centres down": "垂直居中",
    "&Insert": "插入(&I)",
    "Select": "选择",
    "Memo": "文本框",
    "Line": "线条",
    "&View": "视图(&V)",
    "Zoom &in": "放大(&I)",
    "Zoom &out": "缩小(&O)",
    "&Actual size": "实际大小(&A)",
    "&Snap to 1 mm grid": "对齐 1 毫米网格(&S)",
    "&Help": "帮助(&H)",
    "&About the designer": "关于设计器(&A)",
    "Edits posshell report templates (.rmf). Drag fields from the data tree onto a band; "
    "[expressions] are checked as you type.":
        "编辑 posshell 报表模板 (.rmf)。把数据树中的字段拖到区段上；[表达式] 在输入时即检查。",
    "Ready": "就绪",
}

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "posshell_zh_CN.ts")
with open(path, encoding="utf-8") as f:
    ts = f.read()
missing = []


def fill(m):
    source = html.unescape(m.group(1))
    if source not in ZH:
        missing.append(source)
        return m.group(0)
    return "<source>%s</source>\n        <translation>%s</translation>" % (
        m.group(1), html.escape(ZH[source], quote=False))


ts = re.sub(r'<source>(.*?)</source>\s*<translation[^>]*>.*?</translation>', fill, ts,
            flags=re.S)
with open(path, "w", encoding="utf-8") as f:
    f.write(ts)
for m in missing:
    print("no translation:", m)
